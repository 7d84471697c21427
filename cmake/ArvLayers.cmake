# The allowed edges between our libraries, written down once. Every library
# of the tree (tests/, bench/ and tools/ aside) belongs to a layer: its folder,
# or the LAYER given to arv_add_library for a second library in a folder. A
# library may link only its own layer and the layers listed for it below, so an
# upward or sideways edge stops the configure step, and the build with it.
#
# What each deliverable links:
# - vidmorphtodvd, the converter program: app and everything below it; it
#   loads the engine library at run time and never links the engine layers.
# - libarv_kob.so, the disc writing engine: platform, core, conversion/dvd
#   (the IFO library), engine/image, device and engine, exported through
#   engine/api. These layers never link FFmpeg, FreeType, fontconfig,
#   HarfBuzz, FriBidi, PCRE2, the picture libraries or Qt, checked below
#   through the imported targets down to the library files.

set(ARV_LAYERS "")
macro(arv_layer name)
  list(APPEND ARV_LAYERS ${name})
  set(ARV_LAYER_LINKS_${name} ${ARGN})
endmacro()

# layer                may link
arv_layer(platform)
# bitmaps, picture files and fonts: the half of platform/ the engine never needs
arv_layer(platform/graphics    platform)
arv_layer(core                 platform)
# the IFO model, tables, packs, navigation commands, languages and DVD palette
arv_layer(conversion/dvd       core platform)
# the multiplexer and its packet interleaver, beside the IFO library
arv_layer(conversion/dvd/mux   conversion/dvd core platform)
arv_layer(conversion/ffmpeg    core platform)
arv_layer(subtitles            conversion/dvd platform/graphics core platform)
# sectors and files read from a disc in a drive
arv_layer(conversion/disc      device core platform)
arv_layer(conversion/decoders  conversion/disc conversion/ffmpeg conversion/dvd device core platform)
arv_layer(conversion/menus     conversion/dvd/mux conversion/dvd conversion/ffmpeg subtitles
                               platform/graphics core platform)
arv_layer(conversion           conversion/decoders conversion/disc conversion/menus conversion/dvd/mux
                               conversion/dvd conversion/ffmpeg subtitles device platform/graphics
                               core platform)
arv_layer(device               core platform)
arv_layer(engine/image         conversion/dvd core platform)
arv_layer(engine               engine/image device conversion/dvd core platform)
arv_layer(engine/api           engine engine/image device conversion/dvd core platform)
arv_layer(app                  conversion conversion/decoders conversion/disc conversion/menus conversion/dvd/mux
                               conversion/dvd conversion/ffmpeg subtitles device platform/graphics
                               core platform)
# the program's Qt windows and dialogs
arv_layer(app/forms            app conversion conversion/decoders conversion/disc conversion/menus conversion/dvd/mux
                               conversion/dvd conversion/ffmpeg subtitles device platform/graphics
                               core platform)

# Layers whose headers a layer may include without linking it: the program
# binds the engine library's C interface at run time from its header.
set(ARV_LAYER_INCLUDES_app engine/api)

set(ARV_ENGINE_LAYERS platform core conversion/dvd engine/image device engine engine/api)
set(ARV_ENGINE_FORBIDDEN
    "avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample|postproc|FFMPEG|LIBAV"
    "|freetype|FREETYPE|fontconfig|FONTCONFIG|harfbuzz|HARFBUZZ|fribidi|FRIBIDI"
    "|pcre|PCRE|Qt[0-9]*::|Qt[0-9]*(Core|Gui|Widgets)|JPEG|jpeg|PNG|png")
string(JOIN "" ARV_ENGINE_FORBIDDEN ${ARV_ENGINE_FORBIDDEN})

function(_arv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _arv_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_arv_layer_of target out)
  get_target_property(layer ${target} ARV_LAYER)
  if(NOT layer)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH layer ${PROJECT_SOURCE_DIR} ${dir})
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# The link items of a target as plain names: generator expressions of the
# LINK_ONLY kind unwrapped, CMake's directory markers dropped.
function(_arv_link_items target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(items ${target} LINK_LIBRARIES)
  endif()
  set(result "")
  foreach(item IN LISTS items)
    if(item MATCHES "^::@" OR item STREQUAL "items-NOTFOUND")
      continue()
    endif()
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    list(APPEND result ${item})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# An external link item with what it pulls in, down to the library files.
# Imported targets are seen only in the folder that found them, so a
# pkg-config target is also looked up through the libraries pkg-config
# recorded for it in the cache.
function(_arv_external_closure item out)
  set(result ${item})
  if(item MATCHES "^PkgConfig::(.+)$")
    list(APPEND result $CACHE{${CMAKE_MATCH_1}_LIBRARIES})
  endif()
  if(TARGET ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    get_target_property(items ${item} INTERFACE_LINK_LIBRARIES)
    foreach(sub IN LISTS items)
      if(sub AND NOT sub MATCHES "^::@" AND NOT sub MATCHES "-NOTFOUND$")
        _arv_external_closure(${sub} sub_result)
        list(APPEND result ${sub_result})
      endif()
    endforeach()
    get_target_property(location ${item} IMPORTED_LOCATION)
    if(location)
      list(APPEND result ${location})
    endif()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(arv_check_layers)
  _arv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(problems "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "_LIBRARY$")
      continue()
    endif()
    _arv_layer_of(${target} layer)
    if(layer MATCHES "^(tests|bench|tools)(/|$)")
      continue()
    endif()
    if(NOT layer IN_LIST ARV_LAYERS)
      list(APPEND problems "${target} (${layer}) belongs to no layer of cmake/ArvLayers.cmake")
      continue()
    endif()
    _arv_link_items(${target} items)
    foreach(item IN LISTS items)
      set(own FALSE)
      if(TARGET ${item})
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
          set(own TRUE)
        endif()
      endif()
      if(own)
        _arv_layer_of(${item} item_layer)
        if(NOT item_layer STREQUAL layer AND NOT item_layer IN_LIST ARV_LAYER_LINKS_${layer})
          list(APPEND problems "${target} (${layer}) links ${item} (${item_layer})")
        endif()
      elseif(layer IN_LIST ARV_ENGINE_LAYERS)
        _arv_external_closure(${item} pulled)
        foreach(lib IN LISTS pulled)
          if(lib MATCHES "${ARV_ENGINE_FORBIDDEN}")
            list(APPEND problems
                 "${target} (${layer}, linked into the engine library) links ${item} (${lib})")
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Library edges outside cmake/ArvLayers.cmake:\n  ${text}")
  endif()
endfunction()

# The same table for #include lines: a file of a library may include only
# headers of its own layer and of the layers it may link, so an upward include
# fails even where no link would show it (a header-only use). A header belongs
# to the library that compiles the .cpp of the same name (or of the name it
# starts with), else to the library of its folder (or of the nearest folder
# above it that has one); includes of files outside our libraries are not
# checked.
function(_arv_source_layers targets out_files out_layers)
  set(files "")
  set(layers "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "SHARED_LIBRARY")
      continue()
    endif()
    _arv_layer_of(${target} layer)
    if(layer MATCHES "^(tests|bench|tools)(/|$)" OR NOT layer IN_LIST ARV_LAYERS)
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT IS_ABSOLUTE ${source})
        set(source ${dir}/${source})
      endif()
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      string(REGEX REPLACE "\\.cpp$" "" stem ${relative})
      list(APPEND files ${stem})
      list(APPEND layers ${layer})
    endforeach()
  endforeach()
  set(${out_files} ${files} PARENT_SCOPE)
  set(${out_layers} ${layers} PARENT_SCOPE)
endfunction()

# The layer of a file of the tree (path relative to the project, without its
# extension), or "" when no library of ours holds it.
function(_arv_file_layer stem stems layers out)
  # dvd_mux_internal.h goes with dvd_mux.cpp: the name is shortened by its
  # last "_part" until a source of the same folder answers.
  set(name ${stem})
  list(FIND stems ${name} at)
  while(at EQUAL -1 AND name MATCHES "^(.*/[^/]+)_[^/_]+$")
    set(name ${CMAKE_MATCH_1})
    list(FIND stems ${name} at)
  endwhile()
  if(at GREATER -1)
    list(GET layers ${at} layer)
  else()
    # A folder that is no layer of its own (app/jobs/) belongs to the
    # nearest layer above it.
    get_filename_component(folder ${stem} DIRECTORY)
    while(NOT folder STREQUAL "" AND NOT folder IN_LIST ARV_LAYERS)
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL folder)
        set(parent "")
      endif()
      set(folder "${parent}")
    endwhile()
    set(layer "${folder}")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

function(arv_check_includes)
  _arv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  _arv_source_layers("${targets}" stems layers)
  # The files to read: every compiled source with its header, and the headers
  # without a source of their own in the folders of our layers.
  set(checked ${stems})
  foreach(layer IN LISTS ARV_LAYERS)
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${layer}/*.h)
    foreach(header IN LISTS headers)
      string(REGEX REPLACE "\\.h$" "" stem ${header})
      if(NOT stem IN_LIST checked)
        list(APPEND checked ${stem})
      endif()
    endforeach()
  endforeach()
  set(problems "")
  foreach(stem IN LISTS checked)
    _arv_file_layer(${stem} "${stems}" "${layers}" layer)
    if(layer STREQUAL "")
      continue()
    endif()
    foreach(ext cpp h)
      set(path ${PROJECT_SOURCE_DIR}/${stem}.${ext})
      if(NOT EXISTS ${path})
        continue()
      endif()
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
      file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\\.[a-z]+\"")
          continue()
        endif()
        _arv_file_layer(${CMAKE_MATCH_1} "${stems}" "${layers}" included)
        if(included STREQUAL "" OR included STREQUAL layer)
          continue()
        endif()
        if(NOT included IN_LIST ARV_LAYER_LINKS_${layer}
           AND NOT included IN_LIST ARV_LAYER_INCLUDES_${layer})
          list(APPEND problems "${stem}.${ext} (${layer}) includes ${CMAKE_MATCH_1} (${included})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Include edges outside cmake/ArvLayers.cmake:\n  ${text}")
  endif()
endfunction()

include(ArvVersionRecord)

# arv_add_library(<name> [SOURCES ...] [EXCLUDE ...] [DEPS ...] [LAYER layer])
#   One static library per folder. DEPS are other targets (public), e.g.
#   pkg-config imported targets created with pkg_check_modules(... IMPORTED_TARGET).
#   Without SOURCES, every .cpp file of the folder but those in EXCLUDE is taken
#   (new files join on the next build). A folder that holds a second library
#   names its LAYER (cmake/ArvLayers.cmake); otherwise the folder is the layer.
function(arv_add_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_LAYER)
    set_target_properties(${name} PROPERTIES ARV_LAYER ${ARG_LAYER})
  endif()
endfunction()

# arv_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
#   A GoogleTest executable, registered test by test in CTest. Each test runs in
#   its own temporary HOME/XDG/registry folders so nothing touches the user's.
function(arv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  arv_add_version_record(${name} FILE_DESCRIPTION "Test suite ${name}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} arv_test_main arv_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

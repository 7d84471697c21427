// The main window itself: building it and its dialogs, the language tables,
// the first activation, this and further launches' command lines, the file
// filters and the close. Its menus, layout and jobs have files of their own.
#include "app/forms/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/forms/about_dialog.h"
#include "app/forms/audio_delay_dialog.h"
#include "app/forms/audio_preview.h"
#include "app/forms/burn_dialog.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/conversion_controls.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/font_dialog.h"
#include "app/forms/job_time_display.h"
#include "app/forms/language_choice.h"
#include "app/forms/log_view.h"
#include "app/forms/menu_page_controller.h"
#include "app/forms/movie_duration_dialog.h"
#include "app/forms/options_dialog.h"
#include "app/forms/preview_panel.h"
#include "app/forms/preview_widget.h"
#include "app/forms/progress_bar.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/project_tree_wiring.h"
#include "app/forms/select_lang_dialog.h"
#include "app/forms/session_events.h"
#include "app/forms/sources_controller.h"
#include "app/forms/type_settings_form.h"
#include "app/forms/unattended_answers.h"
#include "app/forms/update_check.h"
#include "app/forms/update_prompt.h"
#include "app/startup/program_data.h"
#include "app/startup/remote_control.h"
#include "core/version_info.h"
#include "platform/user_folders.h"
#include "platform/window_messages.h"

namespace arv::app {

namespace {

constexpr const char* kProgramTitle = "VidmorphToDVD";

struct ExtensionRow {
    const char* group;
    const char* ext;
    const char* description;
};

constexpr ExtensionRow kVideoExtensions[] = {
    {"Audio Video Interleave files", "avi", "Windows AVI"},
    {"DVB (Sat) packetized MPEG", "ps", "DVB MPEG PS"},
    {"DVB (Sat) packetized MPEG", "ts", "DVB MPEG TS"},
    {"DVD Packetized MPEG", "ifo", "DVD titleset (IFO)"},
    {"DVD Packetized MPEG", "vob", "DVD VOB"},
    {"Matroska", "mkv", "Matroska"},
    {"Raw MPEG", "mpeg", "MPEG"},
    {"Raw MPEG", "mpg", "MPEG"},
    {"Quicktime", "mov", "Quicktime"},
    {"Quicktime", "mp4", "Quicktime"},
    {"Quicktime", "m4a", "Quicktime"},
    {"Quicktime", "3gp", "Quicktime"},
    {"Windows Media", "wmv", "Windows Media Video"},
    {"Windows Media", "asf", "Windows Media Video"},
    {"Digital Video Recorder", "dvr-ms", "Microsoft Digital Video"},
    {"Digital Video Recorder", "tivo", "TiVo Digital Video"},
    {"Xvid", "xvid", "Xvid"},
    {"Xvid", "Divx", "Xvid"},
    {"AviSynth script", "avs", "avs"},
    {"Ogg vorbis & theora", "ogg", "ogg theora"},
    {"Ogg vorbis & theora", "ogm", "ogg media"},
    {"Macromedia Flash", "flv", "Flash"},
    {"Nullsoft Video", "nsv", "Nullsoft"},
    {"Real media [with support DLL]", "rm", "Real Media"},
    {"Real media [with support DLL]", "ram", "Real Media"},
    {"Real media [with support DLL]", "rmvb", "Real Media Video"},
};

constexpr ExtensionRow kSubtitleExtensions[] = {
    {"Text-based subtitles", "srt", "SubRip"},
    {"Text-based subtitles", "ssa", "SubStation Alpha"},
    {"Text-based subtitles", "ass", "SubStation Alpha V4+"},
    {"Image-based subtitles", "sub", "DVD Subtitle"},
    {"Image-based subtitles", "idx", "DVD Subtitle"},
};

void FillFilter(TExtensionFilter& filter, std::span<const ExtensionRow> rows,
                const TTextStorage& texts) {
    filter.Clear();
    filter.AllSupportedText = texts.Lookup("All supported files");
    filter.AnyFileText = texts.Lookup("Any file");
    for (const auto& row : rows)
        filter.AddExtension(row.ext, texts.Lookup(row.description), false,
                            filter.AddGroup(texts.Lookup(row.group), 0), MakeUsageSet({0}));
}

// The English default of the menu title setting, which a language switch translates.
constexpr std::string_view kDefaultMenuTitle = "My DVD";

// The window's own table ("TsMain") in English.
std::vector<std::string> MainTextsEnglish() {
    std::vector<std::string> lines = TLogView::TextsEnglish();
    const auto add = [&](std::string_view line) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.emplace_back(line);
    };
    add("All supported files");
    add("Any file");
    for (std::span<const ExtensionRow> rows : {std::span<const ExtensionRow>(kVideoExtensions),
                                               std::span<const ExtensionRow>(kSubtitleExtensions)})
        for (const ExtensionRow& row : rows) {
            add(row.group);
            add(row.description);
        }
    const LogTexts english;
    for (const std::string* word :
         {&english.misc, &english.info, &english.warning, &english.error, &english.critical,
          &english.session_started, &english.session_closed})
        add(*word);
    for (std::string_view line : {
             std::string_view("Select a folder containing a video DVD:"),
             std::string_view("Log file is located in \"%s\""),
             kDefaultMenuTitle,
             std::string_view("Aborting burn sequence..."),
             std::string_view("Load settings error. Reset to defaults."),
             std::string_view("Log file can't be written: %s"),
             std::string_view("Can't open \"%s\""),
             std::string_view("Files of another launch are ignored during a conversion"),
             std::string_view("\"%s\" holds no video DVD"),
             std::string_view("Remote commands can't be received"),
         })
        add(line);
    for (const std::string& line : TBurningEngine::TextsEnglish())
        add(line);
    lines = WithMessageBoxWords(std::move(lines));
    // Added since: the close during a burn, other launches' command lines,
    // the runtime folder, the job's writer, unattended answers.
    for (std::string_view line : {
             std::string_view("The command line of another launch can't be taken: %s"),
             std::string_view("The path \"%s\" is too long for the file system and is left out"),
             std::string_view("%s. This instance uses %s and can't reach other instances."),
             std::string_view("The writer %s: of the settings is not available"),
             std::string_view("No answer within %d s to \"%s\": %s taken"),
             std::string_view("Escape"),
             std::string_view("Browse..."),
             std::string_view("The program is asked to end (%s)"),
             std::string_view("remote command terminate"),
         })
        add(line);
    return lines;
}

}  // namespace

TFrm_ReelforgeMain::TFrm_ReelforgeMain(std::vector<std::string> parameters, int instance,
                                       std::filesystem::path program_folder)
    : parameters_(std::move(parameters)),
      texts_(MainTextsEnglish()),
      engine_texts_(EngineTextsEnglish()),
      log_(std::make_unique<TLog>()) {
    setObjectName("Frm_ReelforgeMain");
    setWindowTitle(kProgramTitle);
    // The title is the program's name, with the job's progress from code.
    TextsFromCode(this);
    // The log panel's list first: what the start logs (a damaged settings
    // key among it) is shown there, not only written to the file.
    log_view_ = new TLogView(this);
    log_->SetListView(log_view_);
    log_->SetInstanceIndex(instance);
    log_->SetDateFormat("hh:nn:ss");  // shows the entries held so far
    log_->SetLogSize(1000);
    log_->SetLogFileMode(LFM_INCREMENTAL);
    log_->SetLogFileSize(5000);
    log_->SetAutosave(true);
    log_->SetCrashLog(true);
    copier_.SetOnLog(log_->AsLogCallback());
    if (program_folder.empty())
        program_folder = QCoreApplication::applicationDirPath().toStdString();
    program_folder_ = program_folder;
    settings_ = std::make_unique<TReelforgeSettings>(program_folder);
    try {
        const TSettingsDamage damage = settings_->LoadFromRegistry();
        if (damage.Found())
            log_->AddWarning(ResetValuesWarning(
                texts_.Lookup("Load settings error. Reset to defaults."), damage.reset));
    } catch (const std::exception& e) {
        log_->AddWarning(texts_.Lookup("Load settings error. Reset to defaults."));
        log_->AddInfoFmt("%s", {std::string(e.what())});
        settings_->LoadDefaults();
    }
    BuildWindow();
    log_->OnLogEntryAdded = [this](const void*, TSeverity severity, std::string_view) {
        LogLogEntryAdded(severity);
    };

    // The windows that live as long as the program.
    about_ = new TFrm_About(this);
    audio_delay_ = new TFrm_AudioDelay(this);
    add_chapter_ = new TFrm_AddChapter(this);
    time_edit_ = new TFrm_TimeEdit(this);
    select_lang_ = new TFrm_SelectLang(this);
    movie_duration_ = new TFrm_MovieDuration(this);
    check_media_ = new TFrm_CheckMedia(this);
    tree_->SetDialogs(add_chapter_, select_lang_);
    // "Play audio" tells the log why a stream gives no sound.
    tree_->AudioPreview().SetOnLog(log_->AsLogCallback());
    tree_->EditAudioDelay = [this](int& milliseconds) {
        return audio_delay_->Execute(milliseconds);
    };
    sources_ = std::make_unique<TSourcesController>(*this);
    queue_.AddRun = [this](std::vector<std::string>& run) { sources_->AddFiles(run); };
    sources_->SetDropTarget(tree_, [this](const QPoint& at) {
        return TSourcesController::SegmentByTopLevelRow(*tree_, segments_model_, at);
    });
    connect(findChild<QPushButton*>("BtAddSegment"), &QPushButton::clicked,
            sources_->ActAddSegment(), &QAction::trigger);
    sources_->AddProjectActions(*file_menu_);
    options_ = new TFrm_Options(this);
    search_update_ = new TFrm_SearchUpdate(this);
    update_check_ = std::make_unique<TUpdateCheck>(*this, *settings_, *log_, *search_update_);
    act_check_update_->setEnabled(update_check_->Configured());
    font_dialog_ = new TfrmFont(this);
    menu_pages_ = new TMenuPageController(*tree_, *preview_panel_, *font_dialog_, *log_, this);
    type_settings_ = new TFrm_TypeSettings(*font_dialog_, this);
    // The options dialog opens the program's own font dialog and style editor.
    options_->EditFont = [this](QWidget*, TFontDescription& font) {
        return font_dialog_->Execute(font);
    };
    options_->EditStyles = [this](QWidget*, TTypeSettingList& styles, const std::string& first) {
        std::string name = first;
        type_settings_->EditStyles(styles, name);
    };
    ConnectTreeToWindow(*this);
    BuildConversionJob();
    // The desktop's title bar shows each dialog's title whole.
    KeepDialogTitlesWhole(*this);

    job_->UseEngineTexts(engine_texts_);
    update_check_->UseEngineTexts(engine_texts_);

    // Language packs address the windows' controls and text tables by name.
    windows_.AddWindow(this,
                       {{"Ts_Texts", &tree_->Model().Texts()},
                        {"TsMain", &texts_},
                        {"TsEngine", &engine_texts_},
                        {"TsJob", &job_->Texts()},
                        {"TsBurnJob", &burn_texts_},
                        {"TsUpdate", &update_check_->Texts()},
                        {"TsSources", &sources_->Adder().Texts()},
                        {"TsProject", &sources_->Texts()},
                        {"TsPreview", &preview_panel_->Texts()},
                        {"TsMenuPages", &menu_pages_->Texts()}},
                       [this] { Retext(); });
    windows_.AddWindow(type_settings_, {{"Ts_Texts", &type_settings_->Texts()}},
                       [this] { type_settings_->Retext(); });
    windows_.AddWindow(font_dialog_, {{"Ts_Texts", &font_dialog_->Texts()}});
    windows_.AddWindow(check_media_, {{"TsBurn", &check_media_->Texts()}});
    windows_.AddWindow(options_, {{"TsOptions", &options_->Texts()}},
                       [this] { options_->Retext(); });
    windows_.AddWindow(search_update_, {{"TsTexts", &search_update_->Texts()}},
                       [this] { search_update_->Retext(); });
    windows_.AddWindow(audio_delay_, {{"Ts_Texts", &audio_delay_->Texts()}},
                       [this] { audio_delay_->Retext(); });
    for (QWidget* window : std::initializer_list<QWidget*>{about_, add_chapter_, time_edit_,
                                                           select_lang_, movie_duration_})
        windows_.AddWindow(window);
    languages_ = std::make_unique<TLangList>(&windows_, program_folder, InstalledDataFolder());
    languages_->FilePrefix = "RFX_";
    languages_->SubDir = "lang";
    languages_->RegKey = std::string(kProgramKey);
    languages_->SetOnLog(log_->AsLogCallback());
    languages_->SetMainWindow(windows_.Components().front());
    languages_->AfterLanguageSwitch = [this] { windows_.Retext(); };
    options_->LanguageChoice().SetLanguageList(languages_.get());
    ListenForCommandLines();
}

void TFrm_ReelforgeMain::Retext() {
    // Texts the program sets itself follow the new language too.
    if (settings_->Menu_Default_title == kDefaultMenuTitle ||
        settings_->Menu_Default_title == menu_title_shown_)
        settings_->Menu_Default_title = texts_.Lookup(kDefaultMenuTitle);
    menu_title_shown_ = settings_->Menu_Default_title;
    BuildFileFilters();
    ProjectChanged();
    log_view_->SetTexts(texts_);
    tree_->Retext();
    ShowLogFileHint();
    const TTextStorage& tree_texts = tree_->Model().Texts();
    TEtr& estimator = job_controls_->TimeDisplay().Etr();
    for (size_t i = 0; i < estimator.Words.size(); ++i)
        estimator.Words[i] = tree_texts.Lookup(TEtr::kEnglishWords[i]);
    const LogTexts english;
    LogTexts& words = GetLogTexts();
    words.misc = texts_.Lookup(english.misc);
    words.info = texts_.Lookup(english.info);
    words.warning = texts_.Lookup(english.warning);
    words.error = texts_.Lookup(english.error);
    words.critical = texts_.Lookup(english.critical);
    words.session_started = texts_.Lookup(english.session_started);
    words.session_closed = texts_.Lookup(english.session_closed);
    job_controls_->Retext();
    tray_.setToolTip(windowTitle());
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->update();
}

TFrm_ReelforgeMain::~TFrm_ReelforgeMain() {
    EndRunningJobForGood();
    update_check_.reset();
    // The tree refers to the project, which goes before the base class frees
    // the children.
    delete tree_;
    tree_ = nullptr;
    // The panels go with the base class, after this class's members: their
    // last visibility changes must not reach the registry store any more.
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_})
        panel->disconnect(this);
    // Nor may the preview panel's visibility reach a half-destroyed window.
    dkp_preview_->disconnect(preview_panel_);
    if (session_events_ != nullptr)
        dkp_preview_->disconnect(session_events_);
    preview_panel_->SetPreviewMode(TPreviewMode::None);
    // The options' language list goes with the base class, after the packs.
    options_->LanguageChoice().SetLanguageList(nullptr);
    listener_.reset();
    if (message_window_)
        platform::DestroyWindow(message_window_);
    // The window's last messages still reach the controller.
    if (remote_window_)
        platform::DestroyWindow(remote_window_);
    // The job's late messages publish nothing any more.
    if (job_)
        job_->SetRemote(nullptr);
    remote_.reset();
    engine_.reset();  // unloads the engine library
    log_->OnLogEntryAdded = nullptr;
    log_->SetListView(nullptr);
}

void TFrm_ReelforgeMain::BuildWindow() {
    resize(500, 300);

    // "Video segments": the project tree, its progress and the Convert button.
    // Its layout keeps it at least as large as its texts need (and the
    // design's 180 x 228).
    auto* tool = new QWidget(this);
    tool->setObjectName("Tw_VideoSegments");
    tree_ = new TProjectTreeView(segments_model_, menu_storage_, tool);
    tree_->setMinimumSize(140, 140);
    auto* bar = new QVBoxLayout;
    bar->addWidget(NamedButton(tool, "BtAddSegment", "Add video file"));
    for (auto [name, action] : {std::pair{"BtRemoveSegment", tree_->ActRemoveSegment()},
                                std::pair{"BtMoveUp", tree_->ActMoveUp()},
                                std::pair{"BtMoveDown", tree_->ActMoveDown()}}) {
        QPushButton* button = NamedButton(tool, name, action->text());
        button->setEnabled(action->isEnabled());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button,
                [button, action] { button->setEnabled(action->isEnabled()); });
        bar->addWidget(button);
    }
    bar->addStretch();
    // The settings button opens the options on the page last shown.
    QPushButton* settings_button = NamedButton(tool, "BtSettings", "Settings");
    connect(settings_button, &QPushButton::clicked, this, [this] { ShowOptions(); });
    bar->addWidget(settings_button);
    progress_ = new TG32_ProgressBar(tool);
    progress_->setObjectName("PbProgress");
    progress_->SetMax(65535);
    status_ = new QLabel(tool);
    status_->setObjectName("LbStatus");
    TextsFromCode(status_);
    convert_ = NamedButton(tool, "BtConvert", "Convert");
    convert_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    auto* top = new QHBoxLayout;
    top->addWidget(tree_, 1);
    top->addSpacing(6);
    top->addLayout(bar);
    auto* left = new QVBoxLayout;
    left->addWidget(progress_);
    left->addWidget(status_);
    segment_count_ = new QLabel(tool);
    segment_count_->setObjectName("LbSegmentCount");
    TextsFromCode(segment_count_);
    duration_ = new QLabel(tool);
    duration_->setObjectName("LbDuration");
    TextsFromCode(duration_);
    auto* counts = new QHBoxLayout;
    counts->addWidget(segment_count_);
    counts->addWidget(duration_, 1);
    left->addLayout(counts);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(left, 1);
    bottom->addWidget(convert_);
    auto* layout = new QVBoxLayout(tool);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    setCentralWidget(tool);

    preview_panel_ = new TPreviewPanel(preview_source_, *log_);
    preview_panel_->SetFlip(settings_->Gen_FlipPreview);
    preview_ = &preview_panel_->Video();
    info_ = new QLabel;
    info_->setObjectName("LbFileDetails");
    TextsFromCode(info_);
    info_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Long stream descriptions wrap: the panel keeps the width it has, whatever
    // the text (a panel the user never sized would follow the text's width).
    KeepWrappedTextWhole(*info_);
    dkp_log_ = AddPanel("Dkp_Log", "Log", log_view_, Qt::BottomDockWidgetArea);
    dkp_info_ = AddPanel("Dkp_Info", "Information", info_, Qt::RightDockWidgetArea);
    dkp_preview_ =
        AddPanel("Dkp_Preview", "Video Preview", preview_panel_, Qt::RightDockWidgetArea);
    connect(dkp_preview_, &QDockWidget::visibilityChanged, preview_panel_,
            [this](bool shown) { preview_panel_->PanelShown(shown); });
    for (QDockWidget* panel : {dkp_log_, dkp_info_, dkp_preview_}) {
        panel->hide();
        panel->toggleViewAction()->setChecked(false);  // the View menu tells the truth
    }

    statusBar()->setObjectName("StatusBar");
    TextsFromCode(statusBar());
    tree_->OnSegmentInfo = [this](const TSegmentInfo& info) {
        segment_count_->setText(QString::fromStdString(info.count));
        duration_->setText(QString::fromStdString(info.duration));
        statusBar()->showMessage(QString::fromStdString(info.status));
    };
    tree_->OnFocusChanged = [this] {
        if (!converting)
            PreviewSelection();
        SetWrappedText(*info_, QString::fromStdString(tree_->FileDetails()));
    };
    tree_->SetChapterInterval(settings_->Chap_Duration_Ms);
    // A double click on a title or on the menu shows or hides the preview.
    tree_->OnRootDoubleClicked = [this](const QModelIndex&) {
        if (!converting)
            dkp_preview_->setVisible(!dkp_preview_->isVisible());
    };
    menu_storage_.OnChange = [this](const TMenuStorage&) {
        ProjectChanged();
        if (menu_pages_ != nullptr)
            menu_pages_->MenuChanged();
    };
    ProjectChanged();
    BuildMenus();

    // A child of the window, so that the job's controls find it for their hints.
    tray_.setParent(this);
    tray_.setIcon(style()->standardIcon(QStyle::SP_DriveDVDIcon));
    tray_.setToolTip(kProgramTitle);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            act_tray_->setChecked(false);
    });
}

void TFrm_ReelforgeMain::ProjectChanged() {
    tree_->SetConverting(converting);
    // Before the tree's repaint: names that came with the project are no edits.
    if (menu_pages_ != nullptr)
        menu_pages_->ProjectChanged();
    tree_->Refresh();
    SetWrappedText(*info_, QString::fromStdString(tree_->FileDetails()));
}

namespace {

bool ShowsLogPanel(TSeverity severity) {
    return severity == EVT_WARNING || severity == EVT_ERROR || severity == EVT_CRITICAL;
}

}  // namespace

void TFrm_ReelforgeMain::LogLogEntryAdded(TSeverity severity) {
    if (ShowsLogPanel(severity) && dkp_log_->isHidden())
        dkp_log_->show();
}

void TFrm_ReelforgeMain::ShowEarlierWarnings() {
    for (size_t i = 0; i < log_->Count(); ++i)
        if (ShowsLogPanel(log_->GetEvent(i).Severity)) {
            dkp_log_->show();
            return;
        }
}

bool TFrm_ReelforgeMain::event(QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        KeepWholeWindowOnScreen(false);
    // The status line shows the project and the job: the entries of the
    // menus have no status texts, and the empty one a menu sends as it is
    // walked through would wipe it.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

void TFrm_ReelforgeMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!activated_)
        QTimer::singleShot(0, this, [this] { AppEvtActivate(); });
}

void TFrm_ReelforgeMain::AppEvtActivate() {
    if (activated_)
        return;
    activated_ = true;
    // The saved language first, so that what the start logs and shows is in it.
    TVersionInfo version;
    version.UseApplicationFile();
    languages_->FirstActivate(parameters_, version.FileVersionInt());
    ph_.SetBaseKey(kProgramKey);
    ph_.SetActive(true);
    StartRemoteControl();
    ListenToTheSession();
    log_->LogSystemReport();
    if (const auto fallback = platform::RuntimeFolderFallback())
        log_->AddWarning(texts_.Format("%s. This instance uses %s and can't reach other instances.",
                                       {fallback->reason, fallback->folder.string()}));
    ShowLogFileHint();
    RestoreLayout();
    // A warning of the start came before the panels had their places.
    ShowEarlierWarnings();
    preview_panel_->SetPreviewMode(TPreviewMode::Logo);
    engine_ = std::make_unique<TBurningEngine>("", static_cast<intptr_t>(message_window_),
                                               TranslatedLogSink(texts_, *log_));
    engine_->SetOnLog(log_->AsLogCallback());
    burn_job_ = std::make_unique<TBurnJob>(*engine_, *settings_, *log_, remote_.get(), BurnView());
    burn_job_->UseTexts(burn_texts_);
    burn_job_->InstallEventHandler();
    BindJobToBurning();
    disc_drives_ = std::make_unique<TDiscDrives>();
    BuildFileFilters();
    update_check_->StartAtLaunch();

    TCmdLine command_line(parameters_);
    request_ = ReadStartupRequest(command_line);
    LogRefusedPaths(request_);
    ApplyJobRequest(request_);
    if (request_.update_control_files)
        update_check_->UpdateControlFile(program_folder_);
    QueueFromRequest(request_);
}

void TFrm_ReelforgeMain::ListenToTheSession() {
    session_events_ = new TSessionEvents(this);
    // A locked session gets no preview pictures; unlocking sets it up again.
    session_events_->OnLockChanged = [this](bool locked) {
        preview_panel_->SessionLockChanged(locked);
    };
    // The screen saver stays off while the preview can be seen.
    connect(dkp_preview_, &QDockWidget::visibilityChanged, session_events_,
            [this](bool shown) { session_events_->InhibitScreenSaver(shown); });
    session_events_->InhibitScreenSaver(dkp_preview_->isVisible());
}

void TFrm_ReelforgeMain::QueueFromRequest(const TStartupRequest& request) {
    sources_->AutoMode = request.auto_mode;
    queue_.Paths() = request.paths;
    if (!queue_.Paths().empty())
        queue_.AddFiles();
    else if (job_->Unattended)
        ActConvertExecute();  // nobody is there to pick files: the run ends as failed
    else if (request.auto_mode)
        sources_->ActAddSegment()->trigger();  // a cancelled dialog clears the mode
}

void TFrm_ReelforgeMain::AppInstancesCmdLineReceived(const std::vector<std::string>& parameters) {
    // Another process's words: nothing in them may end this one.
    try {
        // Read like the program's own command line.
        TCmdLine command_line(parameters);
        const TStartupRequest request = ReadStartupRequest(command_line);
        LogRefusedPaths(request);
        if (request.paths.empty())
            return;
        if (!queue_.Receive(request.paths, converting))
            log_->AddInfo(texts_.Lookup("Files of another launch are ignored during a conversion"));
        raise();
        activateWindow();
    } catch (const std::exception& e) {
        log_->AddError(texts_.Format("The command line of another launch can't be taken: %s",
                                     {std::string(e.what())}));
    }
}

void TFrm_ReelforgeMain::LogRefusedPaths(const TStartupRequest& request) {
    for (const std::string& path : request.refused)
        log_->AddWarning(texts_.Format(
            "The path \"%s\" is too long for the file system and is left out", {path}));
}

int TFrm_ReelforgeMain::ExitCode() const {
    return remote_ && remote_->Status() == "failed" ? 1 : 0;
}

void TFrm_ReelforgeMain::ListenForCommandLines() {
    command_line_message_ = platform::RegisterWindowMessage(kCommandLineMessage);
    message_window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) -> platform::LRESULT {
            if (msg.message == command_line_message_)
                if (const auto* data = msg.PayloadAs<platform::RemoteMessageData>())
                    AppInstancesCmdLineReceived(DecodeCommandLine(data->payload));
            return 0;
        });
    if (message_window_)
        listener_ = platform::RemoteListener::Open(message_window_);
}

void TFrm_ReelforgeMain::PreviewSelection() {
    if (preview_panel_->Converting())
        return;  // the running conversion's pictures stay
    // One node selected shows its segment's source or, in the menu node, the
    // first menu page; several rows or none show the logo.
    const QModelIndexList selected = tree_->selectionModel()->selectedRows();
    if (selected.size() == 1 && menu_pages_ != nullptr &&
        !tree_->Model().SegmentOf(selected.front()) && selected.front().isValid()) {
        menu_pages_->ShowPage(0);
        return;
    }
    preview_panel_->ShowSegment(selected.size() == 1 ? tree_->Model().SegmentOf(selected.front())
                                                     : nullptr);
}

void TFrm_ReelforgeMain::BuildFileFilters() {
    FillFilter(video_filter_, kVideoExtensions, texts_);
    FillFilter(subtitle_filter_, kSubtitleExtensions, texts_);
    using F = TExtensionFilter;
    video_dialog_filter_ = QString::fromStdString(video_filter_.BuildFilter(
        {}, F::kRegistrationOrder, 0,
        F::kAllSupportedFirst | F::kAnyFileLast | F::kLinePerGroup | F::kPatternsInDescription));
    subtitle_dialog_filter_ = QString::fromStdString(subtitle_filter_.BuildFilter(
        {}, F::kRegistrationOrder, 0,
        F::kAllSupportedFirst | F::kAnyFileLast | F::kPatternsInDescription));
}

void TFrm_ReelforgeMain::QuitOnSignal(int signal) {
    Quit(strsignal(signal));
}

void TFrm_ReelforgeMain::Quit(const std::string& why) {
    if (quitting_)
        return;
    // Said as the request comes, whatever it then finds open.
    if (quit_tries_ == 0)
        log_->AddWarning(texts_.Format("The program is asked to end (%s)", {why}));
    if (closing_) {
        quitting_ = true;  // the close under way ends the program
        return;
    }
    // Nobody is there to answer a box: it goes, and the quit follows once
    // its own loop has ended (a question closed but still on the stack, as
    // while something it called runs, is waited for too).
    QWidget* modal = QApplication::activeModalWidget();
    if ((modal != nullptr || job_->WaitingForAnswer()) && quit_tries_ < 250) {
        // The burn dialog or the cancel question that goes now was answered
        // by nobody: the job waiting on it is cut short.
        if (modal != nullptr) {
            if (modal == check_media_ || job_->WaitingForAnswer())
                job_->CancelForQuit();
            (void)AnswerAsEscape(*modal, texts_);
        }
        ++quit_tries_;
        QTimer::singleShot(std::chrono::milliseconds(20), this, [this, why] { Quit(why); });
        return;
    }
    quitting_ = true;
    // Nothing starts any more: a stage that ends now (or a conversion the
    // adding of files would start) leads to no next one.
    job_->BeginClose();
    close();
}

void TFrm_ReelforgeMain::EndRunningJobForGood() {
    if (!job_ || closing_)
        return;
    if (job_->Converting() || job_->Copying() || job_->Converter().Busy() || BurnBusy()) {
        quitting_ = true;
        (void)CloseRunningJob();
    }
    if (remote_)
        remote_->JobInterrupted();
}

void TFrm_ReelforgeMain::closeEvent(QCloseEvent* event) {
    if (!CloseRunningJob()) {
        event->ignore();
        return;
    }
    if (quitting_ && remote_)
        remote_->JobInterrupted();
    update_check_->Cancel();
    if (layout_shown_)
        SaveLayout();
    if (session_events_ != nullptr) {
        // No session notices after closing; the screen saver runs again.
        session_events_->OnLockChanged = nullptr;
        session_events_->InhibitScreenSaver(false);
    }
    tray_.hide();
    event->accept();
    // The main window ends the program, also when it is hidden (in the tray,
    // or by the remote "hide"), which Qt's rule of the last window misses.
    // Posted, as that rule does: what other threads logged last is written first.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace arv::app

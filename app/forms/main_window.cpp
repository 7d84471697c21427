#include "app/forms/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/browse_folder.h"
#include "app/burned_folder.h"
#include "app/forms/about_dialog.h"
#include "app/forms/audio_delay_dialog.h"
#include "app/forms/audio_preview.h"
#include "app/forms/burn_dialog.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/conversion_controls.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/file_pickers.h"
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
#include "app/forms/themes.h"
#include "app/forms/type_settings_form.h"
#include "app/forms/update_check.h"
#include "app/forms/update_prompt.h"
#include "app/program_data.h"
#include "app/remote_control.h"
#include "core/version_info.h"
#include "platform/shell.h"
#include "platform/user_folders.h"
#include "platform/window_messages.h"

namespace arv::app {

namespace {

constexpr const char* kProgramTitle = "VidmorphToDVD";
// How long a restored window waits for the desktop to tell its frame.
constexpr int kFrameWaitMs = 1000;

// The dock areas by the names the registry keeps.
const std::map<std::string, Qt::DockWidgetArea, std::less<>>& DockNames() {
    static const std::map<std::string, Qt::DockWidgetArea, std::less<>> names = {
        {"MdLeft", Qt::LeftDockWidgetArea},
        {"Mdright", Qt::RightDockWidgetArea},
        {"MdTop", Qt::TopDockWidgetArea},
        {"MdBottom", Qt::BottomDockWidgetArea},
    };
    return names;
}

std::string DockName(Qt::DockWidgetArea area) {
    for (const auto& [name, a] : DockNames())
        if (a == area)
            return name;
    return std::string(TPanelLayout::kDefaultDock);
}

bool Vertical(Qt::DockWidgetArea area) {
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

// The options dialog's pages as the settings menu lists them.
struct SettingsPage {
    const char* name;
    const char* caption;
};
constexpr SettingsPage kSettingsPages[] = {
    {"ActSettingsGeneral", "General"},     {"ActSettingsLanguage", "Language"},
    {"ActSettingsChapters", "Chapters"},   {"ActSettingsMenu", "Menu"},
    {"ActSettingsTvFormat", "TV Format"},  {"ActSettingsBurning", "Burning"},
    {"ActSettingsSubtitles", "Subtitles"}, {"ActSettingsAudio", "Audio"},
    {"ActSettingsEncoding", "Encoding"},
};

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
    log_->SetInstanceIndex(instance);
    log_->SetDateFormat("hh:nn:ss");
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
        settings_->LoadFromRegistry();
    } catch (const std::exception& e) {
        log_->AddWarning(texts_.Lookup("Load settings error. Reset to defaults."));
        log_->AddInfoFmt("%s", {std::string(e.what())});
        settings_->LoadDefaults();
    }
    BuildWindow();
    log_->SetListView(log_view_);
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
    log_view_ = new TLogView;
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

QDockWidget* TFrm_ReelforgeMain::AddPanel(const char* name, const QString& caption,
                                          QWidget* content, Qt::DockWidgetArea area) {
    auto* panel = new QDockWidget(caption, this);
    panel->setObjectName(name);
    panel->setWidget(content);
    addDockWidget(area, panel);
    // Shown or hidden: written at once. The panel's own show and hide count,
    // not its menu item's check (which does not change when the panel is
    // shown from code) nor the window's hiding at exit.
    connect(panel, &QDockWidget::visibilityChanged, this, [this, panel] {
        // Not the restore itself, nor a window nobody saw yet.
        if (layout_shown_)
            registry_.WriteRegBool(panel->objectName().toStdString() + "_Visible",
                                   !panel->isHidden());
        if (panel->isHidden())
            KeepSidePanelWidths(panel);
    });
    return panel;
}

void TFrm_ReelforgeMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("MnuFile");
    file_menu_ = file;
    act_burn_dvd_ = file->addAction("Burn existing DVD");
    act_burn_dvd_->setObjectName("ActBurnDvd");
    connect(act_burn_dvd_, &QAction::triggered, this, [this] { ActBurnDvdExecute(); });
    connect(file, &QMenu::aboutToShow, this,
            [this] { act_burn_dvd_->setEnabled(!converting && !BurnBusy()); });
    QAction* exit = file->addAction("Exit");
    exit->setObjectName("ActExit");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("MnuView");
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_})
        view->addAction(panel->toggleViewAction());
    act_tray_ = view->addAction("Tray icon");
    act_tray_->setObjectName("ActTray");
    act_tray_->setCheckable(true);
    // Without a tray to come back from, the window is never hidden into one.
    act_tray_->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
    connect(act_tray_, &QAction::toggled, this, [this](bool on) { SetTrayMode(on); });

    QMenu* settings = menuBar()->addMenu("&Settings");
    settings->setObjectName("MnuSettings");
    QAction* options = settings->addAction("Options...");
    options->setObjectName("ActOptions");
    connect(options, &QAction::triggered, this, [this] { ShowOptions(); });
    settings->addSeparator();
    // One entry per page of the options dialog, in the dialog's order.
    for (int page = 0; page < static_cast<int>(std::size(kSettingsPages)); ++page) {
        QAction* action = settings->addAction(kSettingsPages[page].caption);
        action->setObjectName(kSettingsPages[page].name);
        connect(action, &QAction::triggered, this, [this, page] { ShowOptions(page); });
    }
    // No settings while a conversion runs.
    connect(settings, &QMenu::aboutToShow, this, [this, settings] {
        for (QAction* action : settings->actions())
            action->setEnabled(!converting);
    });

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("MnuHelp");
    act_open_log_ = help->addAction("Open Log file");
    act_open_log_->setObjectName("ActOpenLog");
    // The hint names the log file, in the table's words.
    HintFromCode(act_open_log_);
    connect(act_open_log_, &QAction::triggered, this, [this] { OpenLogFile(); });
    act_check_update_ = help->addAction("Check update");
    act_check_update_->setObjectName("ActCheckUpdate");
    // Enabled once the window knows whether an update address was shipped.
    act_check_update_->setEnabled(false);
    connect(act_check_update_, &QAction::triggered, this,
            [this] { update_check_->CheckFromMenu(); });
    QAction* online_help = help->addAction("Online Help");
    online_help->setObjectName("ActOnlineHelp");
    // The help the item opens: the program's guide, shipped with it.
    online_help->setData(QString::fromStdString(
        ProgramDataPath(program_folder_, std::filesystem::path("help") / "README.md").string()));
    connect(online_help, &QAction::triggered, this,
            [this, online_help] { OpenWithDesktop(online_help->data().toString().toStdString()); });
    QAction* about = help->addAction("About...");
    about->setObjectName("ActAbout");
    connect(about, &QAction::triggered, this, [this] {
        about_->FillVersions();
        about_->exec();
    });
}

void TFrm_ReelforgeMain::ShowOptions(int page) {
    if (converting)
        return;  // the running conversion keeps the settings it started with
    std::optional<std::vector<TNumberedText>> writers;
    if (engine_ && engine_->Usable())
        engine_->GetDvdWriterEntries(writers.emplace());
    const std::string folder = settings_->Gen_Workingfolder;
    if (!options_->Execute(*settings_, writers, page, &menu_storage_))
        return;
    if (settings_->Gen_Workingfolder != folder)
        job_->RunWorkingFolder.clear();  // the user's new choice holds from now on
    ApplySettingsNow();
}

void TFrm_ReelforgeMain::ApplySettingsNow() {
    // A job takes the other settings when it starts.
    tree_->SetChapterInterval(settings_->Chap_Duration_Ms);
    preview_panel_->SetFlip(settings_->Gen_FlipPreview);
}

QDockWidget* TFrm_ReelforgeMain::Panel(std::string_view name) const {
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_})
        if (panel->objectName().toStdString() == name)
            return panel;
    return nullptr;
}

void TFrm_ReelforgeMain::ProjectChanged() {
    tree_->SetConverting(converting);
    // Before the tree's repaint: names that came with the project are no edits.
    if (menu_pages_ != nullptr)
        menu_pages_->ProjectChanged();
    tree_->Refresh();
    SetWrappedText(*info_, QString::fromStdString(tree_->FileDetails()));
}

void TFrm_ReelforgeMain::SetTrayMode(bool in_tray) {
    if (in_tray) {
        tray_.show();
        hide();
    } else {
        show();
        tray_.hide();
    }
}

void TFrm_ReelforgeMain::LogLogEntryAdded(TSeverity severity) {
    if (severity == EVT_WARNING || severity == EVT_ERROR || severity == EVT_CRITICAL)
        if (dkp_log_->isHidden())
            dkp_log_->show();
}

void TFrm_ReelforgeMain::ShowLogFileHint() {
    const QString hint =
        Utf8Text(texts_.Format("Log file is located in \"%s\"", {log_->LogFileName().string()}));
    act_open_log_->setToolTip(hint);
    act_open_log_->setStatusTip(hint);
}

void TFrm_ReelforgeMain::OpenLogFile() {
    try {
        log_->SaveToFile(log_->LogFileName());
    } catch (const std::exception& e) {
        log_->AddWarning(texts_.Format("Log file can't be written: %s", {std::string(e.what())}));
        return;
    }
    OpenWithDesktop(log_->LogFileName());
}

void TFrm_ReelforgeMain::OpenWithDesktop(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && platform::ShellOpenFile(file.string()))
        return;
    // The log panel may be hidden: a box tells it where the user looks.
    const std::string text = texts_.Format("Can't open \"%s\"", {file.string()});
    log_->AddWarning(text);
    (void)ShowMessageBox(this, texts_, QMessageBox::Warning, "VidmorphToDVD", Utf8Text(text),
                         QMessageBox::Ok, "MsgCantOpen");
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
    return !terminated_ && remote_ && remote_->Status() == "failed" ? 1 : 0;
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

void TFrm_ReelforgeMain::RestoreLayout() {
    const TMainPlacement placement = TMainPlacement::Read(registry_);
    QSize size(placement.width, placement.height);
    // A first start opens large enough for every text of the window; a
    // stored size (the user's) is taken as it is, within the screen.
    if (!placement.stored)
        size = size.expandedTo(FirstStartSize());
    if (const QScreen* shown_on = screen())
        size = size.boundedTo(shown_on->availableGeometry().size());
    resize(size);
    if (placement.HasPosition())
        move(placement.left, placement.top);
    // The whole window on the screen once the desktop's frame around it is
    // known (a window manager tells it a moment after the window shows).
    place_check_pending_ = true;
    KeepWholeWindowOnScreen(false);
    QTimer::singleShot(kFrameWaitMs, this, [this] { KeepWholeWindowOnScreen(true); });
    std::vector<TDockSize> sizes;
    RestorePanelLayout(dkp_log_, Qt::BottomDockWidgetArea, sizes);
    RestorePanelLayout(dkp_info_, Qt::RightDockWidgetArea, sizes);
    RestorePanelLayout(dkp_preview_, Qt::RightDockWidgetArea, sizes);
    if (placement.maximized)
        showMaximized();
    // The docked sizes once every panel has its place and the window its
    // size: sizes given while panels are still being placed are lost.
    QTimer::singleShot(0, this, [this, sizes] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Side panels keep their width (and their share of the height), top
        // and bottom ones their height.
        QList<QDockWidget*> across, down;
        QList<int> widths, heights;
        for (const TDockSize& size : sizes) {
            if (Vertical(dockWidgetArea(size.panel))) {
                across << size.panel;
                widths << size.width;
            }
            down << size.panel;
            heights << size.height;
        }
        if (!across.isEmpty())
            resizeDocks(across, widths, Qt::Horizontal);
        if (!down.isEmpty())
            resizeDocks(down, heights, Qt::Vertical);
        layout()->activate();  // the panels take their sizes now, not at the next paint
        // From now on the layout is the one the user sees; a window closed
        // before (a run that ends as it starts) has no layout of its own to keep.
        layout_shown_ = true;
    });
    // Themes are Qt's styles, by name; an unknown one keeps the default.
    ApplyTheme(settings_->Gen_Theme);
}

void TFrm_ReelforgeMain::KeepWholeWindowOnScreen(bool frame_or_not) {
    if (!place_check_pending_)
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isEmpty() && !frame_or_not)
        return;  // the frame is not known yet
    // Once only: later moves are the user's.
    place_check_pending_ = false;
    const QScreen* shown_on = screen();
    if (shown_on == nullptr || isMaximized() || isFullScreen())
        return;
    // A stored place or size past the screen's edge (another screen, another
    // resolution) brings the whole window, title bar included, back on it.
    const QRect room = shown_on->availableGeometry();
    const QSize size = this->size().boundedTo(room.size() - frame);
    if (size != this->size())
        resize(size);
    const QRect shown(frameGeometry().topLeft(), size + frame);
    const int dx =
        std::max(room.left() - shown.left(), 0) + std::min(room.right() - shown.right(), 0);
    const int dy =
        std::max(room.top() - shown.top(), 0) + std::min(room.bottom() - shown.bottom(), 0);
    if (dx != 0 || dy != 0)
        move(pos() + QPoint(dx, dy));
}

QSize TFrm_ReelforgeMain::FirstStartSize() const {
    // The window's own wish, and room for the status line's hint.
    const int status_text =
        statusBar()->fontMetrics().horizontalAdvance(statusBar()->currentMessage());
    return sizeHint().expandedTo(minimumSizeHint()).expandedTo(QSize(status_text + 48, 0));
}

void TFrm_ReelforgeMain::RestorePanelLayout(QDockWidget* panel, Qt::DockWidgetArea default_area,
                                            std::vector<TDockSize>& sizes) {
    const std::string name = panel->objectName().toStdString();
    TPanelLayout defaults;
    defaults.floating_x = x() + 5;
    defaults.floating_y = y() + 5;
    defaults.floating_width = defaults.width = defaults.split_width = panel->width();
    defaults.floating_height = defaults.height = defaults.split_height = panel->height();
    const TPanelLayout layout = TPanelLayout::Read(registry_, name, defaults);

    Qt::DockWidgetArea area = default_area;
    if (layout.current_dock != TPanelLayout::kDefaultDock) {
        const auto it = DockNames().find(layout.current_dock);
        if (it != DockNames().end())
            area = it->second;  // a name of no dock keeps the default
    }
    removeDockWidget(panel);
    addDockWidget(area, panel);
    panel->setFloating(layout.floating);
    if (layout.floating)
        panel->setGeometry(layout.floating_x, layout.floating_y,
                           std::max(50, layout.floating_width),
                           std::max(50, layout.floating_height));
    panel->setVisible(layout.visible);
    if (!layout.floating && layout.visible && layout.width > 0 && layout.height > 0)
        sizes.push_back({panel, layout.width, layout.height});
}

void TFrm_ReelforgeMain::KeepSidePanelWidths(QDockWidget* leaving) {
    // Until a side dock is sized, it follows its panels' wishes: the panels
    // beside one that hides would shrink to the narrowest wish. Their widths
    // of now become the dock's own before the layout moves.
    QList<QDockWidget*> staying;
    QList<int> widths;
    for (QDockWidget* panel : {dkp_log_, dkp_info_, dkp_preview_})
        if (panel != leaving && panel->isVisible() && !panel->isFloating() &&
            dockWidgetArea(panel) == dockWidgetArea(leaving) && Vertical(dockWidgetArea(panel))) {
            staying << panel;
            widths << panel->width();
        }
    if (!staying.isEmpty())
        resizeDocks(staying, widths, Qt::Horizontal);
}

void TFrm_ReelforgeMain::SavePanelLayout(QDockWidget* panel) {
    TPanelLayout layout;
    const Qt::DockWidgetArea area = dockWidgetArea(panel);
    layout.visible = panel->isVisible();
    layout.floating = panel->isFloating();
    layout.current_dock = layout.floating ? std::string() : DockName(area);
    int pos = 0;
    for (QDockWidget* other : {dkp_log_, dkp_info_, dkp_preview_})
        if (other != panel && dockWidgetArea(other) == area && !other->isFloating() &&
            (Vertical(area) ? other->y() < panel->y() : other->x() < panel->x()))
            ++pos;
    layout.dock_pos = pos;
    layout.floating_x = panel->x();
    layout.floating_y = panel->y();
    layout.floating_width = layout.width = layout.split_width = panel->width();
    layout.floating_height = layout.height = layout.split_height = panel->height();
    layout.Write(registry_, panel->objectName().toStdString());
}

void TFrm_ReelforgeMain::SaveLayout() {
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_}) {
        SavePanelLayout(panel);
        registry_.WriteRegBool(panel->objectName().toStdString() + "_Visible", !panel->isHidden());
    }
    TMainPlacement placement;
    placement.maximized = isMaximized();
    const QRect frame = isMaximized() ? normalGeometry() : geometry();
    placement.left = frame.x();
    placement.top = frame.y();
    placement.height = frame.height();
    placement.width = frame.width();
    placement.Write(registry_);
}

void TFrm_ReelforgeMain::closeEvent(QCloseEvent* event) {
    if (!CloseRunningJob()) {
        event->ignore();
        return;
    }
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
}

bool TFrm_ReelforgeMain::CloseRunningJob() {
    // A close while the last one waits, or while the cancel question stands
    // (a remote close), is no new question.
    if (closing_ || job_->WaitingForAnswer())
        return false;
    if (!job_->Converting() && !job_->Copying() && !BurnBusy())
        return true;
    if (BurnBusy() && burn_job_->Finalizing()) {
        // The disc is being closed and can't be stopped: the window waits
        // for the burn's end, whose result is then published.
        job_->BeginClose();
        burn_job_->ShowWaitingForFinalization();
    } else if (!job_->ConfirmAndCancel(true)) {
        return false;
    }
    // The job's end comes to the window's own thread, so the wait pumps it.
    closing_ = true;
    job_->WaitForEnd();
    if (burn_job_)
        burn_job_->WaitForEnd();
    closing_ = false;
    return true;
}

}  // namespace arv::app

namespace arv::app {

void TFrm_ReelforgeMain::StartRemoteControl() {
    remote_ = std::make_unique<TRemoteControl>(log_->InstanceIndex(), ph_);
    remote_window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) -> platform::LRESULT {
            if (!remote_)
                return 0;
            TRemoteCommandTarget target;
            target.Run = [this](ERemoteCommand command) { RunRemoteCommand(command); };
            target.Converting = [this] { return converting; };
            (void)remote_->HandleMessage(msg, target);
            return 0;
        });
    if (!remote_window_ || !remote_->Listen(remote_window_))
        log_->AddWarning(texts_.Lookup("Remote commands can't be received"));
    remote_->Activated();
}

void TFrm_ReelforgeMain::RunRemoteCommand(ERemoteCommand command) {
    switch (command) {
        case ERemoteCommand::ShowPreview:
        case ERemoteCommand::HidePreview:
            dkp_preview_->setVisible(command == ERemoteCommand::ShowPreview);
            break;
        case ERemoteCommand::ShowInfo:
        case ERemoteCommand::HideInfo:
            dkp_info_->setVisible(command == ERemoteCommand::ShowInfo);
            break;
        case ERemoteCommand::ShowLog:
        case ERemoteCommand::HideLog:
            dkp_log_->setVisible(command == ERemoteCommand::ShowLog);
            break;
        case ERemoteCommand::Pause:
        case ERemoteCommand::Resume:
            job_controls_->Pause(command == ERemoteCommand::Pause);
            break;
        case ERemoteCommand::Close:
            close();
            break;
        case ERemoteCommand::Terminate:
            terminated_ = true;
            QCoreApplication::exit(0);
            break;
        case ERemoteCommand::ShutdownWhenFinishedOn:
        case ERemoteCommand::ShutdownWhenFinishedOff:
            job_controls_->ShutdownAction()->setChecked(command ==
                                                        ERemoteCommand::ShutdownWhenFinishedOn);
            break;
        case ERemoteCommand::CloseOnTerminateOn:
        case ERemoteCommand::CloseOnTerminateOff:
            job_controls_->CloseOnTerminateAction()->setChecked(command ==
                                                                ERemoteCommand::CloseOnTerminateOn);
            break;
        case ERemoteCommand::HideEverything:
            hide();
            tray_.hide();
            break;
        case ERemoteCommand::EnterTray:
        case ERemoteCommand::LeaveTray:
            act_tray_->setChecked(command == ERemoteCommand::EnterTray);
            break;
    }
}

TBurnJobView TFrm_ReelforgeMain::BurnView() {
    TBurnJobView view;
    view.confirm = [this](TBurningEngine& engine, TBurnDialogRequest& request) {
        return check_media_->Execute(&engine, request);
    };
    view.status = [this](std::string_view text) { statusBar()->showMessage(Utf8Text(text)); };
    view.trayHint = [this](std::string_view text) { tray_.setToolTip(Utf8Text(text)); };
    view.title = [this](std::string_view text) { setWindowTitle(Utf8Text(text)); };
    view.progress = [this](uint16_t position) { progress_->SetPosition(position); };
    view.burningChanged = [this](bool on) {
        burning = on;
        if (on)
            converting = false;
        job_controls_->RefreshJobState();  // Convert reads "Cancel" while burning
    };
    view.leaveTray = [this] {
        if (!act_tray_->isChecked())
            return false;
        act_tray_->setChecked(false);
        return true;
    };
    view.returnToTray = [this] { act_tray_->setChecked(true); };
    // Closing the disc can't be stopped: no Cancel, and a cancel question
    // asked a moment before goes away.
    view.finalizationBegan = [this] {
        job_controls_->RefreshJobState();
        if (job_->StageBeyondCancel())
            burn_job_->ShowWaitingForFinalization();
    };
    // The end box waits for an open cancel question.
    view.finish = [this](EJobOutcome outcome) {
        job_->Proceed([this, outcome] { FinishAction(outcome); });
    };
    return view;
}

bool TFrm_ReelforgeMain::BurnBusy() const {
    return burn_job_ && burn_job_->Busy();
}

void TFrm_ReelforgeMain::ActBurnDvdExecute() {
    if (converting || BurnBusy() || !burn_job_)
        return;
    // OK only on a folder that holds a video DVD.
    TBrowseFolder bff;
    bff.SetOnLog(log_->AsLogCallback());
    bff.Title = texts_.Lookup("Select a folder containing a video DVD:");
    bff.SetCaption(texts_.Lookup("Browse..."));
    bff.SetPath(job_->WorkingFolder());
    bff.OnEnableOk = [&bff](bool& enable_ok) { enable_ok = HasDvdStructure(bff.Path); };
    const bool chosen = bff.Execute([this](TBrowseFolder& browse) {
        PickerRequest request;
        request.title = Utf8Text(browse.Title);
        request.folder = QString::fromStdString(browse.Path.string());
        request.browse = &browse;
        const QString folder = Pickers().Folder(this, request);
        return folder.isEmpty() ? std::nullopt
                                : std::optional<std::filesystem::path>(folder.toStdString());
    });
    if (!chosen)
        return;
    const std::filesystem::path folder = bff.Path;
    if (!HasDvdStructure(folder)) {
        log_->AddWarning(texts_.Format("\"%s\" holds no video DVD", {folder.string()}));
        return;
    }
    (void)burn_job_->BurnExistingFolder(folder);
}

void TFrm_ReelforgeMain::FinishAction(EJobOutcome outcome) {
    job_->FinishAction(outcome);
}

}  // namespace arv::app

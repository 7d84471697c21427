// The project tree driven as a person would: the tree follows a project
// changed elsewhere, segments move by the buttons and by drops, actions close
// while converting, check boxes and dialogs change the project, and the
// in-place editors take keys (F2, typing, Enter, Escape, arrows). Qt's own
// model tester checks every change the model announces.
#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <memory>

#include "app/forms/chapter_dialogs.h"
#include "app/forms/project_tree_icons.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/select_lang_dialog.h"
#include "app/forms/time_spin_box.h"
#include "tests/app/forms/open_answers.h"
#include "tests/app/forms/tree_steps.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

// Durations passed to SetDuration_from_user use this many units per second, so 600 * kSecond is
// the ten-minute title the tree shows as "(~ 10 min.)". Chapter marks below are in milliseconds
// (120'000 shows as 2:00). Stream offsets and delays use the units of kSecond (120'000 shows as
// 120 ms).
constexpr int64_t kSecond = 1'000'000;

// A segment as adding a source leaves it: a video, two audio streams, one
// internal subtitle, an external SRT file with two streams and two chapters.
TVideoSegmentstorage& AddSegment(TVideo_segments_collection& project, const std::string& name) {
    // Add returns a reference to the stored segment, which is filled in place and handed back. The
    // move test later checks that a reordered segment keeps its address.
    TVideoSegmentstorage& segment = project.Add();
    segment.SetFriendly_name(name);
    TAvFileCluster& source = segment.FileSet().Add();
    source.Cluster().Add().SetFileName("/videos/" + name + ".mkv");
    source.SetDuration_from_user(600 * kSecond);
    source.SetFrame_rate(25.0f);
    source.SetAspect_ratio(16.0f / 9.0f);
    const std::pair<EStreamType, const char*> streams[] = {
        {ST_VIDEO, ""}, {ST_AUDIO, "en"}, {ST_AUDIO, "fr"}, {ST_SUBTITLE, "de"}};
    for (const auto& [type, language] : streams) {
        Tsegment_stream& s = segment.Streams().Add();
        s.SetStream_type(type);
        s.SetLanguage(language);
        // Every description starts with "[und]". Audio nodes put the stream's own language in its
        // place ("[fr] - Stream fr"), while detail lines show the description as stored.
        s.SetDescription(std::string("[und] Stream ") + language);
    }
    // Only the English audio stream has an input offset of its own, 120 ms. The delay editor test
    // subtracts it from what is typed.
    segment.Streams()[1].SetPts_Offset(120'000);
    TExternal_Subt& srt = segment.External_Subts().Add();
    srt.SetFilename("/videos/" + name + ".srt");
    srt.SetFormat(SFF_SRT);
    // These names are what the external stream's style box offers. With two entries, Key_End lands
    // on Bold, and a style added by the style editor makes three.
    segment.External_Subts().type_setting_list().Add().SetName("Plain");
    segment.External_Subts().type_setting_list().Add().SetName("Bold");
    for (const char* language : {"en", "it"}) {
        TExternal_Subt_Stream& s = srt.Streams().Add();
        s.SetLanguage(language);
        s.SetStyle("Plain");
    }
    // Marks at 2:00 and 5:00, in milliseconds, inside the 10:00 title. The chapter node lists them
    // as "#01 - 2:00" and "#02 - 5:00".
    segment.Chapters().AddChapter(120'000);
    segment.Chapters().AddChapter(300'000);
    return segment;
}

// Each test starts from two such segments, "first" and "second", plus a menu. Tests either change
// project and menu directly and call Refresh, or drive the view and read project and menu back.
class ProjectTree : public ::testing::Test {
  protected:
    void SetUp() override {
        AddSegment(project, "first");
        AddSegment(project, "second");
        view = std::make_unique<TProjectTreeView>(project, menu);
        // The tester is attached once the view holds a filled model. With Fatal reporting, the
        // first change signal that does not match the model's rows ends the test, so every step
        // below also checks what the model announces.
        tester = std::make_unique<QAbstractItemModelTester>(
            &view->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Showing the view and processing its events gives rows on-screen rectangles, which
        // visualRect, mouse clicks and in-place editors depend on.
        view->resize(600, 800);
        view->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The tester watches the model that the view holds, so it is destroyed first.
        tester.reset();
        view.reset();
    }

    TProjectTreeModel& model() { return view->Model(); }
    // SegmentIndex takes a segment's position in project, not a root row. While the menu node
    // exists it is root row 0, so segment s sits at root row s + 1.
    QModelIndex Segment(int s) { return model().SegmentIndex(s); }
    QModelIndex Child(const QModelIndex& parent, int row) { return model().index(row, 0, parent); }
    QString Text(const QModelIndex& index) { return index.data().toString(); }
    void Select(const QModelIndex& index) { test::SelectRow(*view, index); }
    // Segment names in project order, the form in which moves and drops are checked.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& segment : project)
            names.push_back(segment->friendly_name());
        return names;
    }
    // Starts editing the node with F2, as a person selecting it would.
    QWidget* StartEditing(const QModelIndex& index) { return test::StartEditing(*view, index); }
    QWidget* EditorOf(const QModelIndex& index) {
        // An editor opened by Enter, an arrow key or an action may appear only after queued
        // events, so these are processed first. A nullptr result means the row is not being
        // edited.
        QApplication::processEvents();
        return view->indexWidget(index);
    }

    // The language and style editor of an external text stream, started.
    struct SubtitleEditor {
        QWidget* frame = nullptr;
        QComboBox* language = nullptr;
        QComboBox* style = nullptr;
    };
    // Both boxes are found by object name inside the editor frame. A pointer stays nullptr when
    // the frame or box is missing, and callers assert all three before use.
    SubtitleEditor EditSubtitleStream(const QModelIndex& stream) {
        SubtitleEditor editor;
        editor.frame = StartEditing(stream);
        if (editor.frame != nullptr) {
            editor.language = editor.frame->findChild<QComboBox*>("CbLanguage");
            editor.style = editor.frame->findChild<QComboBox*>("CbStyles");
        }
        return editor;
    }

    TVideo_segments_collection project;
    TMenuStorage menu;
    // Held by pointer so SetUp can build them after the segments exist and TearDown can destroy
    // them in a set order.
    std::unique_ptr<TProjectTreeView> view;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ProjectTree, ShowsTheProjectsNodes) {
    ASSERT_EQ(model().rowCount(), 3);
    EXPECT_EQ(Text(model().index(0, 0)), "Menu - \"Menu\"");
    EXPECT_EQ(Text(Segment(0)), "first - (~ 10 min.)");
    const QModelIndex segment = Segment(1);
    // Each segment has five children, addressed by the SC_ constants: audio, subtitles, chapters,
    // menu text and details.
    ASSERT_EQ(model().rowCount(segment), 5);
    EXPECT_EQ(Text(Child(segment, SC_AUDIO)), "Audio (2 streams)");
    EXPECT_EQ(model().rowCount(Child(segment, SC_AUDIO)), 2);
    EXPECT_EQ(Text(Child(Child(segment, SC_AUDIO), 1)), "[fr] - Stream fr");
    const QModelIndex subtitles = Child(segment, SC_SUBTITLES);
    // The three subtitle streams sit in two groups: group 0 holds the one internal stream, and
    // group 1 holds the external SRT file with its two streams.
    EXPECT_EQ(Text(subtitles), "3 Subtitle streams - 1 internal, 2 external");
    ASSERT_EQ(model().rowCount(subtitles), 2);
    EXPECT_EQ(model().rowCount(Child(subtitles, 0)), 1);
    EXPECT_EQ(model().rowCount(Child(subtitles, 1)), 2);
    EXPECT_EQ(Text(Child(subtitles, 1)), "[en], [it] second, External SRT");
    EXPECT_EQ(model().rowCount(Child(segment, SC_CHAPTERS)), 2);
    EXPECT_EQ(Text(Child(Child(segment, SC_CHAPTERS), 1)), "#02 - 5:00");
    EXPECT_EQ(model().rowCount(Child(segment, SC_MENU_TEXT)), 0);
    // Seven fixed detail lines come first, then one line per stream, so four streams give 11 rows.
    // Row 8 = 7 + 1 is stream index 1, the English audio numbered "#2" with its 120 ms offset.
    EXPECT_EQ(model().rowCount(Child(segment, SC_DETAILS)), 7 + 4);
    EXPECT_EQ(Text(Child(Child(segment, SC_DETAILS), 8)), "#2 - [und] Stream en, Offset 120 ms");
    // Check boxes: the menu's three choices and the streams.
    EXPECT_EQ(model().index(MC_LOOP, 0, model().index(0, 0)).data(Qt::CheckStateRole), Qt::Checked);
    EXPECT_EQ(Child(Child(segment, SC_AUDIO), 0).data(Qt::CheckStateRole), Qt::Checked);
    // A group node has no check state at all, so the role's variant is invalid rather than
    // unchecked.
    EXPECT_FALSE(Child(segment, SC_AUDIO).data(Qt::CheckStateRole).isValid());
}

TEST_F(ProjectTree, FollowsChangesMadeElsewhere) {
    std::vector<TSegmentInfo> infos;
    // The view calls OnSegmentInfo with its summary lines; the test keeps each call and checks the
    // last one.
    view->OnSegmentInfo = [&](const TSegmentInfo& info) { infos.push_back(info); };
    view->setExpanded(Segment(0), true);

    // These changes go straight into the project, and the tree learns of them only through
    // Refresh.
    AddSegment(project, "third");
    project[0].Streams().Add().SetStream_type(ST_AUDIO);
    project[0].Chapters().Clear();
    view->Refresh();
    ASSERT_EQ(model().rowCount(), 4);
    EXPECT_EQ(Text(Segment(2)), "third - (~ 10 min.)");
    EXPECT_EQ(model().rowCount(Child(Segment(0), SC_AUDIO)), 3);
    EXPECT_EQ(model().rowCount(Child(Segment(0), SC_CHAPTERS)), 0);
    // The added audio stream is a fifth stream, so the details grow to 7 + 5 rows, and expansion
    // survives the refresh.
    EXPECT_EQ(model().rowCount(Child(Segment(0), SC_DETAILS)), 7 + 5);
    EXPECT_TRUE(view->isExpanded(Segment(0)));
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back().count, "Number of video segments: 3");
    // Three ten-minute segments add up to 00:30:00.
    EXPECT_EQ(infos.back().duration, "Duration: 00:30:00");

    // Emptied elsewhere: not even the menu node is left.
    project.Clear();
    view->Refresh();
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(infos.back().status, "Drag & drop video files to the list or click the add button");
}

TEST_F(ProjectTree, MenuNodeIsShownWhileTheDiscHasAMenu) {
    EXPECT_FALSE(view->isRowHidden(0, {}));
    // Without a menu, row 0 stays in the model and is only hidden in the view.
    menu.SetPresent(false);
    view->Refresh();
    EXPECT_TRUE(view->isRowHidden(0, {}));
    // Names only matter on a menu: they are not edited without one.
    EXPECT_FALSE(model().flags(Segment(0)) & Qt::ItemIsEditable);
    menu.SetPresent(true);
    view->Refresh();
    EXPECT_FALSE(view->isRowHidden(0, {}));
    EXPECT_TRUE(model().flags(Segment(0)) & Qt::ItemIsEditable);
}

TEST_F(ProjectTree, ButtonsMoveTheSelectedSegmentAndItsNodeFollows) {
    AddSegment(project, "third");
    view->Refresh();
    TVideoSegmentstorage* third = &project[2];
    view->setExpanded(Segment(2), true);
    // Selecting the chapters child of "third" makes that segment the one the buttons move.
    Select(Child(Segment(2), SC_CHAPTERS));  // a child's segment moves too
    ASSERT_TRUE(view->ActMoveUp()->isEnabled());
    view->ActMoveUp()->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(&project[1], third);  // the segment itself moved, not a copy
    // Expansion and the current row follow the moved segment. RootOf of the current index, a child
    // row, must give that segment's node.
    EXPECT_TRUE(view->isExpanded(Segment(1)));
    EXPECT_EQ(TProjectTreeModel::RootOf(view->currentIndex()), Segment(1));

    Select(Segment(0));
    view->ActMoveDown()->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"third", "first", "second"}));
    view->ActMoveDown()->trigger();
    view->ActMoveDown()->trigger();  // already last: stays
    EXPECT_EQ(Names(), (std::vector<std::string>{"third", "second", "first"}));
    Select(Segment(0));
    view->ActMoveUp()->trigger();  // already first: stays
    EXPECT_EQ(Names(), (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(Text(Segment(0)), "third - (~ 10 min.)");

    // The menu node is never a segment to move.
    Select(model().index(0, 0));
    EXPECT_FALSE(view->ActMoveUp()->isEnabled());
}

TEST_F(ProjectTree, DropsMoveTheDraggedSegments) {
    AddSegment(project, "third");
    AddSegment(project, "fourth");
    view->Refresh();
    // Segments are dragged by segment index and dropped at row under a parent built from
    // parent_root and parent_child, where root rows count the menu as row 0. In the first case,
    // root row 3 holds "third", and "first", coming from above, lands after it: second, third,
    // first, fourth.
    struct Case {
        const char* what;
        std::vector<int> dragged;
        int row;           // drop row under parent (-1: on the parent itself)
        int parent_root;   // -1: the tree's root; else a root row
        int parent_child;  // -1: the root node itself; else one of its children
        std::vector<std::string> order;
    } cases[] = {
        {"above a lower segment, dragged one lies above: after it",
         {0},
         3,
         -1,
         -1,
         {"second", "third", "first", "fourth"}},
        {"above an upper segment", {3}, 2, -1, -1, {"first", "fourth", "second", "third"}},
        {"on a segment from below: before it",
         {2},
         -1,
         1,
         -1,
         {"third", "first", "second", "fourth"}},
        {"on a child: after its segment",
         {3},
         -1,
         1,
         SC_AUDIO,
         {"first", "fourth", "second", "third"}},
        {"past the end", {0, 1}, -1, -1, -1, {"third", "fourth", "first", "second"}},
        {"onto the menu: first, after the menu",
         {2, 3},
         -1,
         0,
         -1,
         {"third", "fourth", "first", "second"}},
        {"onto itself: nothing moves", {1}, -1, 2, -1, {"first", "second", "third", "fourth"}},
    };
    const std::vector<std::string> start = Names();
    // All cases share one project, so each first restores the start order. For each position i,
    // the segment named start[i] is moved there from wherever it is, and the assert confirms the
    // order before the drag.
    for (const Case& c : cases) {
        // Back to the starting order by name.
        for (size_t i = 0; i < start.size(); ++i) {
            const auto names = Names();
            const int from =
                static_cast<int>(std::find(names.begin(), names.end(), start[i]) - names.begin());
            if (from != static_cast<int>(i))
                model().MoveSegments({from}, static_cast<int>(i), false);
        }
        ASSERT_EQ(Names(), start);
        QModelIndexList dragged;
        for (int s : c.dragged)
            dragged.append(Segment(s));
        // The mime data is built from the dragged rows as a drag would build it. canDropMimeData
        // must accept before dropMimeData runs.
        std::unique_ptr<QMimeData> data(model().mimeData(dragged));
        QModelIndex parent;
        if (c.parent_root >= 0)
            parent = model().index(c.parent_root, 0);
        if (c.parent_child >= 0)
            parent = Child(parent, c.parent_child);
        ASSERT_TRUE(model().canDropMimeData(data.get(), Qt::MoveAction, c.row, 0, parent))
            << c.what;
        // In the "onto itself" case the drop is still accepted and reported as done; only the
        // unchanged order shows that nothing moved.
        EXPECT_TRUE(model().dropMimeData(data.get(), Qt::MoveAction, c.row, 0, parent)) << c.what;
        EXPECT_EQ(Names(), c.order) << c.what;
    }
    // Only segments are dragged, and nothing while converting.
    EXPECT_FALSE(model().flags(Child(Segment(0), SC_AUDIO)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model().flags(Segment(0)) & Qt::ItemIsDragEnabled);
    std::unique_ptr<QMimeData> data(model().mimeData({Segment(0)}));
    view->SetConverting(true);
    EXPECT_FALSE(model().canDropMimeData(data.get(), Qt::MoveAction, -1, 0, {}));
    EXPECT_FALSE(model().flags(Segment(0)) & Qt::ItemIsDragEnabled);
}

TEST_F(ProjectTree, ConvertingClosesEveryEditingPath) {
    // The first audio node of segment 0, backed by Streams()[1].
    const QModelIndex audio = Child(Child(Segment(0), SC_AUDIO), 0);
    Select(Segment(0));
    view->SetConverting(true);
    // Every action that would change segments or chapters is disabled while converting.
    for (QAction* action :
         {view->ActRemoveSegment(), view->ActMoveUp(), view->ActMoveDown(), view->ActAddChapter()})
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    // The refused uncheck must leave that audio stream kept, not discarded.
    EXPECT_FALSE(model().setData(audio, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(project[0].Streams()[1].discard());
    EXPECT_FALSE(model().flags(audio) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    EXPECT_EQ(StartEditing(Segment(0)), nullptr);
    // Triggering the disabled removal changes nothing: both segments remain.
    view->ActRemoveSegment()->trigger();
    EXPECT_EQ(project.Count(), 2);
    // Without a priority menu, no context menu is offered during a conversion.
    EXPECT_EQ(view->ContextMenuFor(Segment(0)), nullptr);
    // With the window's priority menu, every node (and the empty space) offers it.
    QMenu priority;
    view->SetPriorityMenu(&priority);
    EXPECT_EQ(view->ContextMenuFor(Segment(0)), &priority);
    EXPECT_EQ(view->ContextMenuFor(audio), &priority);
    EXPECT_EQ(view->ContextMenuFor(QModelIndex()), &priority);

    // Once converting ends, the same uncheck that was refused now discards the stream.
    view->SetConverting(false);
    EXPECT_TRUE(model().setData(audio, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(project[0].Streams()[1].discard());
}

TEST_F(ProjectTree, ChecksChangeTheProject) {
    const QModelIndex menu_node = model().index(0, 0);
    // Unchecking auto-play and sequential play must leave loop playback, checked from the start,
    // as it was.
    EXPECT_TRUE(model().setData(Child(menu_node, MC_AUTO_PLAY), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(
        model().setData(Child(menu_node, MC_SEQUENTIAL), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(menu.auto_play());
    EXPECT_TRUE(menu.loop_playback());
    EXPECT_FALSE(menu.sequential_play());
    const QModelIndex subtitles = Child(Segment(1), SC_SUBTITLES);
    // Row 0 of the internal group is segment stream 3, the German subtitle. Row 1 of the external
    // group is the SRT's second stream (Italian), and the SRT's first stream stays kept.
    EXPECT_TRUE(model().setData(Child(Child(subtitles, 0), 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model().setData(Child(Child(subtitles, 1), 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(project[1].Streams()[3].discard());
    EXPECT_TRUE(project[1].External_Subts()[0].Streams()[1].Discard());
    EXPECT_FALSE(project[1].External_Subts()[0].Streams()[0].Discard());
    // Nodes without a box refuse a check.
    EXPECT_FALSE(model().setData(Child(menu_node, MC_TITLE), Qt::Checked, Qt::CheckStateRole));
}

TEST_F(ProjectTree, RemovingSegmentsAndTheMenu) {
    Select(Segment(0));
    // The menu row is added to the selection, so one removal takes both the segment and the menu.
    // The menu is marked absent and its row is hidden.
    view->selectionModel()->select(model().index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(view->ActRemoveSegment()->isEnabled());
    // The action is found among the view's children by its object name and triggered from there.
    view->findChild<QAction*>("ActRemoveSegment")->trigger();
    EXPECT_EQ(Names(), (std::vector<std::string>{"second"}));
    EXPECT_FALSE(menu.present());
    EXPECT_TRUE(view->isRowHidden(0, {}));

    // A child selected first: nothing is removed.
    Select(Child(Segment(0), SC_AUDIO));
    // With a child row selected, removal is disabled, and triggering it leaves the one segment.
    EXPECT_FALSE(view->ActRemoveSegment()->isEnabled());
    view->ActRemoveSegment()->trigger();
    EXPECT_EQ(project.Count(), 1);

    // The Delete key removes the selection; the last one empties the tree.
    Select(Segment(0));
    // The view needs focus for the Delete key to reach it. Removing the last segment leaves no
    // rows at all, including the hidden menu row.
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(project.Count(), 0);
    EXPECT_EQ(model().rowCount(), 0);
}

TEST_F(ProjectTree, ChapterActionsGoThroughTheChapterDialog) {
    TFrm_AddChapter dialog;
    TFrm_SelectLang languages;
    // The view opens these dialog objects for its chapter and language actions. Each ModalAnswer
    // callback receives the shown box and answers it; answered() tells whether it ran.
    view->SetDialogs(&dialog, &languages);
    // 300000 ms, five minutes: the spacing the proposed chapter time starts from.
    view->SetChapterInterval(300000);
    Select(Segment(1));
    int proposed = 0;
    {
        test::ModalAnswer answer([&](QWidget* box) {
            // The proposal is recorded before it is replaced with 420 s and the box is accepted.
            proposed = dialog.Seconds();
            dialog.SetSeconds(420);
            static_cast<QDialog*>(box)->accept();
        });
        view->ActAddChapter()->trigger();
        EXPECT_TRUE(answer.answered());
    }
    // The last mark (5:00) plus the interval is the title's end (10:00): the
    // proposal stays inside it, halfway.
    EXPECT_EQ(proposed, 450);
    ASSERT_EQ(project[1].Chapters().Count(), 3);
    // 420'000 ms sorts after 2:00 and 5:00, so the new mark is the third.
    EXPECT_EQ(project[1].Chapters()[2].start(), 420'000);
    EXPECT_EQ(Text(Child(Segment(1), SC_CHAPTERS)), "Chapter (3 entries)");

    // A double click on a chapter moves it; the marks stay sorted.
    const QModelIndex last = Child(Child(Segment(1), SC_CHAPTERS), 2);
    {
        test::ModalAnswer answer([&](QWidget* box) {
            dialog.SetSeconds(60);
            static_cast<QDialog*>(box)->accept();
        });
        // EditChapter is the double-click path. The dialog's 60 s replaces 7:00, and the marks
        // resort to 1:00, 2:00, 5:00.
        view->EditChapter(last);
    }
    EXPECT_EQ(project[1].Chapters()[0].start(), 60'000);
    EXPECT_EQ(project[1].Chapters()[2].start(), 300'000);

    Select(Child(Child(Segment(1), SC_CHAPTERS), 0));
    // Removing the selected first chapter (1:00) leaves 2:00 and 5:00.
    view->ActRemoveChapter()->trigger();
    ASSERT_EQ(project[1].Chapters().Count(), 2);
    EXPECT_EQ(project[1].Chapters()[0].start(), 120'000);
}

TEST_F(ProjectTree, DefaultSubtitleFromTheContextMenu) {
    const QModelIndex subtitles = Child(Segment(0), SC_SUBTITLES);
    // Row 1 of group 1 is the SRT's second stream. Its default flag is read from the stream itself
    // and through IsDefaultSubtitle with the external file and stream index (0, 1).
    const QModelIndex external = Child(Child(subtitles, 1), 1);
    Select(external);
    // The context menu is built for the selected node before its action is read and triggered. No
    // stream is the default yet, so the action starts unchecked.
    ASSERT_NE(view->ContextMenuFor(external), nullptr);
    EXPECT_FALSE(view->ActSetDefaultSubtitle()->isChecked());
    view->ActSetDefaultSubtitle()->trigger();
    EXPECT_TRUE(project[0].External_Subts()[0].Streams()[1].DefaultStream());
    EXPECT_TRUE(project[0].IsDefaultSubtitle(0, 1));
    EXPECT_TRUE(Text(external).startsWith("<DVD Default> "));

    const QModelIndex internal = Child(Child(subtitles, 0), 0);
    Select(internal);
    // As before, the menu is built for the newly selected node before the action is triggered; its
    // return value is not needed here.
    view->ContextMenuFor(internal);
    view->ActSetDefaultSubtitle()->trigger();
    // There is one default at a time: choosing the internal stream, asked for as (-1, 0), clears
    // the external one and its "<DVD Default>" prefix.
    EXPECT_TRUE(project[0].IsDefaultSubtitle(-1, 0));
    EXPECT_FALSE(project[0].External_Subts()[0].Streams()[1].DefaultStream());
    EXPECT_FALSE(Text(external).startsWith("<DVD Default>"));
}

// ---- in-place editors, by keys ---------------------------------------------

TEST_F(ProjectTree, EnterStoresANameAndEditsTheNextSegment) {
    // F2 opens a line edit holding the segment's name. The typed text replaces it, so "Holiday"
    // becomes the whole new name.
    auto* edit = dynamic_cast<QLineEdit*>(StartEditing(Segment(0)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "first");
    QTest::keyClicks(edit, "Holiday");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(project[0].friendly_name(), "Holiday");
    // The menu text child shows the new name.
    EXPECT_EQ(Text(Child(Segment(0), SC_MENU_TEXT)), "Menu text: \"Holiday\"");
    // Editing goes on with the next segment.
    auto* next = dynamic_cast<QLineEdit*>(EditorOf(Segment(1)));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(view->currentIndex(), Segment(1));
    QTest::keyClicks(next, "Changed");
    // Escape drops the typed text and closes the editor without storing it.
    QTest::keyClick(next, Qt::Key_Escape);
    EXPECT_EQ(project[1].friendly_name(), "second");
    EXPECT_EQ(EditorOf(Segment(1)), nullptr);
    // The last segment has no next one: Enter just stores.
    next = dynamic_cast<QLineEdit*>(StartEditing(Segment(1)));
    ASSERT_NE(next, nullptr);
    QTest::keyClicks(next, "Last");
    QTest::keyClick(next, Qt::Key_Enter);
    EXPECT_EQ(project[1].friendly_name(), "Last");
    // Editing() is false: no editor opens after the last segment.
    EXPECT_FALSE(view->Editing());

    // The menu title child edits the menu's title.
    edit = dynamic_cast<QLineEdit*>(StartEditing(Child(model().index(0, 0), MC_TITLE)));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "My disc");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(menu.title(), "My disc");
    // The menu node's label follows its title.
    EXPECT_EQ(Text(model().index(0, 0)), "Menu - \"My disc\"");
}

TEST_F(ProjectTree, ChapterEditorTakesMinutesAndSecondsAndRefusesTooEarly) {
    view->expandAll();
    const QModelIndex chapters = Child(Segment(0), SC_CHAPTERS);
    // The second mark (5:00) moved to 1:30 goes before the first (2:00).
    auto* spin = dynamic_cast<QSpinBox*>(StartEditing(Child(chapters, 1)));
    ASSERT_NE(spin, nullptr);
    // The spin box shows the mark as minutes and seconds.
    EXPECT_EQ(spin->text(), "05:00");
    spin->selectAll();
    QTest::keyClicks(spin, "1:30");
    QTest::keyClick(spin, Qt::Key_Escape);
    EXPECT_EQ(project[0].Chapters()[1].start(), 300'000);  // cancelled

    spin = dynamic_cast<QSpinBox*>(StartEditing(Child(chapters, 1)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    QTest::keyClicks(spin, "1:30");
    // 1:30 is stored as 90'000 ms and the marks are resorted, so the edited mark becomes the first
    // and 2:00 the second.
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(project[0].Chapters()[0].start(), 90'000);
    EXPECT_EQ(project[0].Chapters()[1].start(), 120'000);
    EXPECT_EQ(Text(Child(chapters, 0)), "#01 - 1:30");
    QApplication::processEvents();
    EXPECT_FALSE(view->Editing());  // no chapter after the last

    // 0:05 is refused: the chapter keeps its place.
    spin = dynamic_cast<QSpinBox*>(StartEditing(Child(chapters, 0)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    QTest::keyClicks(spin, "0:05");
    // 0:05 lies before 00:15, the earliest start the chapter dialog allows, so Enter leaves 1:30
    // in place.
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(project[0].Chapters()[0].start(), 90'000);

    // Enter on the first goes on with the second; the up arrow back to the first.
    spin = dynamic_cast<QSpinBox*>(StartEditing(Child(chapters, 0)));
    ASSERT_NE(spin, nullptr);
    // Enter without typing keeps 1:30 and opens the next mark's editor.
    QTest::keyClick(spin, Qt::Key_Return);
    spin = dynamic_cast<QSpinBox*>(EditorOf(Child(chapters, 1)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    QTest::keyClicks(spin, "9");  // bare minutes
    // Up stores 9:00 as 540'000 ms and moves the editor to the mark above.
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(project[0].Chapters()[1].start(), 540'000);
    EXPECT_NE(EditorOf(Child(chapters, 0)), nullptr);

    // The title's end (10:00) is refused as well: no chapter starts in its
    // last second.
    QTest::keyClick(EditorOf(Child(chapters, 0)), Qt::Key_Escape);
    spin = dynamic_cast<QSpinBox*>(StartEditing(Child(chapters, 1)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    QTest::keyClicks(spin, "10:00");
    QTest::keyClick(spin, Qt::Key_Return);
    // 10:00 is the title's end, so the mark stays at 9:00.
    EXPECT_EQ(project[0].Chapters()[1].start(), 540'000);
}

// "Add Chapter" on a title of 10:00: the dialog shows the range it takes,
// 00:15 to 09:58 (no chapter starts in the last second), and refuses a time
// outside it as typed (OK disabled, Enter does nothing: nothing is raised or
// lowered into the range); Escape then adds nothing. A time inside is taken.
TEST_F(ProjectTree, TheChapterDialogRefusesTimesOutsideTheTitle) {
    TFrm_AddChapter dialog;
    TFrm_SelectLang languages;
    view->SetDialogs(&dialog, &languages);
    Select(Segment(1));
    const struct {
        const char* typed;
        int64_t added;  // ms; 0: refused
    } cases[] = {{"00:10", 0},     {"10:00", 0},    {"9:59", 0}, {"25", 0} /* minutes */,
                 {"9:58", 598000}, {"00:15", 15000}};
    // All cases run on one segment, so the chapter count is read afresh each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int before = project[1].Chapters().Count();
        bool ok_enabled = true, stayed = false;
        QString range;
        test::ModalAnswer answer([&](QWidget* box) {
            auto* entry = box->findChild<TTimeSpinBox*>("sp_chap_position");
            ASSERT_NE(entry, nullptr);
            entry->selectAll();
            QTest::keyClicks(entry, c.typed);
            // OK's state and the range text are read after typing and before Enter. A box still
            // visible after Enter has refused the time and is closed with Escape.
            ok_enabled = box->findChild<QPushButton*>("Btn_Ok")->isEnabled();
            range = box->findChild<QLabel*>("LbChapterRange")->text();
            QTest::keyClick(entry, Qt::Key_Return);
            stayed = box->isVisible();
            if (stayed)
                QTest::keyClick(box, Qt::Key_Escape);
        });
        view->ActAddChapter()->trigger();
        ASSERT_TRUE(answer.answered());
        // The range for a 10:00 title runs from 00:15 to 09:58, so 9:59 and 10:00 fall outside,
        // and "25" is read as 25 minutes.
        EXPECT_EQ(range.toStdString(), "00:15 - 09:58");
        EXPECT_EQ(ok_enabled, c.added != 0);
        EXPECT_EQ(stayed, c.added == 0);
        if (c.added == 0) {
            EXPECT_EQ(project[1].Chapters().Count(), before);
            continue;
        }
        ASSERT_EQ(project[1].Chapters().Count(), before + 1);
        bool found = false;
        // The new mark's position depends on sorting, so it is searched for rather than read at
        // the end.
        for (int i = 0; i < project[1].Chapters().Count(); ++i)
            found = found || project[1].Chapters()[i].start() == c.added;
        EXPECT_TRUE(found);
    }
}

// A title of 12 s has no room for a chapter (none starts before 00:15): the
// dialog says so where the range would be, and OK stays disabled. The same
// dialog on a longer title shows its range again, without the word.
TEST_F(ProjectTree, TheChapterDialogSaysWhenATitleIsTooShortForAChapter) {
    // Only segment 1 is shortened, to 12 s, which is less than the 00:15 earliest start.
    project[1].FileSet()[0].SetDuration_from_user(12 * kSecond);
    TFrm_AddChapter dialog;
    TFrm_SelectLang languages;
    view->SetDialogs(&dialog, &languages);
    const struct {
        int segment;
        bool too_short;
        const char* range;
    } cases[] = {{1, true, ""}, {0, false, "00:15 - 09:58"}, {1, true, ""}};
    // Segment 1 comes again after segment 0 to check that the reused dialog hides the range again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        Select(Segment(c.segment));
        const int before = project[c.segment].Chapters().Count();
        bool ok_enabled = true, word_shown = false, range_shown = false;
        QString word, range;
        test::ModalAnswer answer([&](QWidget* box) {
            ok_enabled = box->findChild<QPushButton*>("Btn_Ok")->isEnabled();
            if (auto* too_short = box->findChild<QLabel*>("LbTooShort")) {
                word_shown = too_short->isVisible();
                word = too_short->text();
            }
            range_shown = box->findChild<QLabel*>("LbChapterRange")->isVisible();
            range = box->findChild<QLabel*>("LbChapterRange")->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        view->ActAddChapter()->trigger();
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(word_shown, c.too_short);
        // The label keeps its text whether shown or hidden; only its visibility follows the
        // title's length.
        EXPECT_EQ(word.toStdString(), "The title is too short for a chapter");
        EXPECT_EQ(range_shown, !c.too_short);
        if (!c.too_short) {
            EXPECT_EQ(range.toStdString(), c.range);
        }
        EXPECT_EQ(ok_enabled, !c.too_short);
        EXPECT_EQ(project[c.segment].Chapters().Count(), before);
    }
}

TEST_F(ProjectTree, DelayEditorStoresTheOffsetLessTheInputsOwn) {
    view->expandAll();
    const QModelIndex details = Child(Segment(0), SC_DETAILS);
    const QModelIndex audio_line = Child(details, 7 + 1);  // Pts_Offset 120 ms
    auto* spin = dynamic_cast<QSpinBox*>(StartEditing(audio_line));
    ASSERT_NE(spin, nullptr);
    // The box shows the total offset in milliseconds: the input's own 120 ms plus a stored delay
    // of zero. Its limits are ±30000 ms.
    EXPECT_EQ(spin->value(), 120);
    EXPECT_EQ(spin->minimum(), -30000);
    EXPECT_EQ(spin->maximum(), 30000);
    spin->selectAll();
    QTest::keyClicks(spin, "0");
    QTest::keyClick(spin, Qt::Key_Return);
    // Typing 0 stores a delay of -120'000, cancelling the input's own offset, so the line reads
    // "Offset 0 ms".
    EXPECT_EQ(project[0].Streams()[1].delay(), -120'000);
    EXPECT_EQ(Text(audio_line), "#2 - [und] Stream en, Offset 0 ms");

    // Enter went on with the next stream line; typing past the limit is not taken.
    spin = dynamic_cast<QSpinBox*>(EditorOf(Child(details, 7 + 2)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    // Stream 2 has no offset of its own, so -2500 ms is stored as -2'500'000. Down stores it and
    // moves the current row to the next line without opening an editor there.
    QTest::keyClicks(spin, "-2500");
    QTest::keyClick(spin, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(project[0].Streams()[2].delay(), -2'500'000);
    EXPECT_EQ(view->currentIndex(), Child(details, 7 + 3));
    EXPECT_EQ(EditorOf(Child(details, 7 + 3)), nullptr);  // arrows move, they don't edit

    spin = dynamic_cast<QSpinBox*>(StartEditing(Child(details, 7 + 3)));
    ASSERT_NE(spin, nullptr);
    spin->selectAll();
    // 99999 is past the 30000 maximum. Whatever is taken, the stored delay must stay within ±30 s.
    QTest::keyClicks(spin, "99999");
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_LE(project[0].Streams()[3].delay(), 30'000'000);
    EXPECT_GE(project[0].Streams()[3].delay(), -30'000'000);

    // The header lines have no editor.
    EXPECT_EQ(StartEditing(Child(details, 2)), nullptr);
}

TEST_F(ProjectTree, LanguageEditorsSetTheCodes) {
    view->expandAll();
    const QModelIndex audio = Child(Child(Segment(0), SC_AUDIO), 0);
    auto* box = dynamic_cast<QComboBox*>(StartEditing(audio));
    ASSERT_NE(box, nullptr);
    // The box holds language codes as item data, with the stream's "en" selected at the start.
    EXPECT_EQ(box->currentData().toString(), "en");
    EXPECT_LE(box->maximumWidth(), 150);
    // Typing a language's name selects its entry, and Return stores its code "de".
    QTest::keyClicks(box, "German");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(project[0].Streams()[1].language(), "de");
    // The node now starts with the new code, while the description, kept as stored, still says
    // "Stream en".
    EXPECT_EQ(Text(audio), "[de] - Stream en");

    // A stream of an external text file: language and style.
    const QModelIndex external = Child(Child(Child(Segment(0), SC_SUBTITLES), 1), 0);
    const auto [frame, language, style] = EditSubtitleStream(external);
    ASSERT_TRUE(frame && language && style);
    EXPECT_EQ(language->currentData().toString(), "en");
    EXPECT_EQ(style->currentData().toString(), "Plain");
    QTest::keyClicks(language, "Italian");
    style->setCurrentIndex(style->findData("Bold"));
    // Return in the style box ends the whole frame's edit, storing both the language and the
    // style.
    QTest::keyClick(style, Qt::Key_Return);
    const TExternal_Subt_Stream& stream = project[0].External_Subts()[0].Streams()[0];
    EXPECT_EQ(stream.language(), "it");
    EXPECT_EQ(stream.Style(), "Bold");
    EXPECT_TRUE(Text(external).contains("\"Bold\" rendering style"));
}

// Each editor sits in its row: the row grows to the editor's height for as
// long as it edits, and the rows above and below stay in sight. A stream
// stored with a replaced language code (Hebrew "iw") selects its one entry.
TEST_F(ProjectTree, EditorsStayInTheirRowsAndOldCodesSelectTheirLanguage) {
    view->resize(700, 900);
    view->show();
    view->expandAll();
    const QModelIndex external = Child(Child(Child(Segment(0), SC_SUBTITLES), 1), 0);
    const QModelIndex audio = Child(Child(Segment(0), SC_AUDIO), 0);
    for (const QModelIndex& index : {external, audio}) {
        SCOPED_TRACE(Text(index).toStdString());
        // The row's height before editing, which it must return to after Escape.
        const int row_height = view->visualRect(index).height();
        QWidget* editor = StartEditing(index);
        ASSERT_NE(editor, nullptr);
        // The row grows only after the editor opens, so the test waits up to 2000 ms for it to
        // reach the editor's preferred height.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->visualRect(index).height() >= editor->sizeHint().height(); }, 2000));
        const QRect row = view->visualRect(index);
        const QRect above = view->visualRect(view->indexAbove(index));
        const QRect below = view->visualRect(view->indexBelow(index));
        EXPECT_GE(editor->geometry().top(), row.top());
        EXPECT_LE(editor->geometry().bottom(), row.bottom());
        EXPECT_FALSE(editor->geometry().intersects(above));
        EXPECT_FALSE(editor->geometry().intersects(below));
        // The subtitle editor is a frame whose focus proxy takes keys; the plain box takes them
        // itself.
        QTest::keyClick(editor->focusProxy() ? editor->focusProxy() : editor, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(index).height() == row_height; },
                                    test::kEventWaitMs));
    }

    // "iw" is stored directly. The editor must select the one Hebrew entry, labelled "he", and
    // offer none labelled "iw".
    project[0].Streams()[1].SetLanguage("iw");
    auto* box = dynamic_cast<QComboBox*>(StartEditing(audio));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "Hebrew (he)");
    EXPECT_EQ(box->findText("Hebrew (iw)"), -1);
    QTest::keyClick(box, Qt::Key_Escape);
}

// Chooses the entry of a box's open list with the mouse, as a person does.
void ClickListEntry(QComboBox& box, int row) {
    QAbstractItemView* list = box.view();
    // The list may appear only after events are processed, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, test::kEventWaitMs));
    const QModelIndex entry = list->model()->index(row, 0);
    list->scrollTo(entry);
    QApplication::processEvents();
    const QPoint at = list->visualRect(entry).center();
    // The pointer rests on the entry first (a release right after the list
    // opened is not taken as a choice).
    QTest::mouseMove(list->viewport(), at);
    list->setCurrentIndex(entry);
    // The wait exceeds the double-click interval by 100 ms before the click is sent.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    // A choice that is taken closes the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, test::kEventWaitMs));
}

// Opens a box's list with a click; the window then loses its focus to that
// list, as a window manager may make it.
void OpenListLosingTheWindow(QComboBox& box) {
    QTest::mouseClick(&box, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.view()->isVisible(); }, test::kEventWaitMs));
    // The focus loss is a synthetic event sent straight to the box, with the reason that a window
    // deactivation carries.
    QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&box, &deactivated);
}

TEST_F(ProjectTree, TheSubtitleEditorWorksWithTheMouse) {
    view->expandAll();
    const QModelIndex external = Child(Child(Child(Segment(0), SC_SUBTITLES), 1), 0);
    const auto [frame, language, style] = EditSubtitleStream(external);
    ASSERT_TRUE(frame && language && style);

    // A click opens the language list; losing the window to it ends nothing.
    OpenListLosingTheWindow(*language);
    // The same frame must still be the row's editor after the focus loss and after the choice.
    EXPECT_EQ(EditorOf(external), frame);
    ClickListEntry(*language, language->findData("it"));
    EXPECT_EQ(EditorOf(external), frame);
    EXPECT_EQ(language->currentData().toString(), "it");

    // The style list opened with Alt+Down, an entry clicked, then a click
    // on the other box: still the same edit.
    style->setFocus();
    QTest::keyClick(style, Qt::Key_Down, Qt::AltModifier);
    ClickListEntry(*style, style->findData("Bold"));
    EXPECT_EQ(EditorOf(external), frame);
    QTest::mouseClick(language, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return language->view()->isVisible(); }, test::kEventWaitMs));
    // The language list is closed without a choice, so "it" stays selected.
    language->hidePopup();
    EXPECT_EQ(EditorOf(external), frame);

    // A click elsewhere in the tree stores both choices.
    const QModelIndex other = Child(Segment(1), SC_AUDIO);
    // Clicking another row ends the edit, and both boxes' choices are stored.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(other).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return EditorOf(external) == nullptr; }, test::kEventWaitMs));
    const TExternal_Subt_Stream& stream = project[0].External_Subts()[0].Streams()[0];
    EXPECT_EQ(stream.language(), "it");
    EXPECT_EQ(stream.Style(), "Bold");
}

TEST_F(ProjectTree, TheAudioLanguageEditorWorksWithTheMouse) {
    view->expandAll();
    const QModelIndex audio = Child(Child(Segment(0), SC_AUDIO), 0);
    auto* box = dynamic_cast<QComboBox*>(StartEditing(audio));
    ASSERT_NE(box, nullptr);
    OpenListLosingTheWindow(*box);
    EXPECT_EQ(EditorOf(audio), box);
    ClickListEntry(*box, box->findData("de"));
    EXPECT_EQ(EditorOf(audio), box);
    // Return ends the edit and stores the code chosen with the mouse.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(project[0].Streams()[1].language(), "de");
}

TEST_F(ProjectTree, TheSubtitleStreamMenuOpensItsRendererSettings) {
    view->expandAll();
    const QModelIndex external = Child(Child(Child(Segment(0), SC_SUBTITLES), 1), 0);
    const QModelIndex internal = Child(Child(Child(Segment(0), SC_SUBTITLES), 0), 0);
    // The internal stream's menu holds the renderer action, but the action is disabled for it.
    QMenu* menu = view->ContextMenuFor(internal);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(view->ActSubtitleSettings()));
    EXPECT_EQ(view->ActSubtitleSettings()->text(), "Change renderer settings");
    EXPECT_FALSE(view->ActSubtitleSettings()->isEnabled());  // no renderer for a picture stream

    Select(external);
    // The same menu object serves both kinds of stream node; only the action's enabled state
    // differs.
    ASSERT_EQ(view->ContextMenuFor(external), menu);
    ASSERT_TRUE(view->ActSubtitleSettings()->isEnabled());
    view->ActSubtitleSettings()->trigger();
    QWidget* frame = EditorOf(external);
    ASSERT_NE(frame, nullptr);
    // The action opens the row's in-place editor as the font frame, found by its object name.
    EXPECT_EQ(frame->objectName(), "Frame_SetSttFont");
}

TEST_F(ProjectTree, NodesShowTheirPicturesAndTheConversionsProgress) {
    const QModelIndex menu_node = model().index(0, 0);
    const QModelIndex segment = Segment(0);
    const std::pair<QModelIndex, ETreeImage> expected[] = {
        {menu_node, ETreeImage::Menu},
        {Child(menu_node, MC_TITLE), ETreeImage::None},
        {Child(menu_node, MC_BACKGROUND), ETreeImage::Background},
        {Child(menu_node, MC_AUTO_PLAY), ETreeImage::None},
        {Child(menu_node, MC_TITLE_FONT), ETreeImage::Font},
        {Child(menu_node, MC_ITEMS_FONT), ETreeImage::Font},
        {segment, ETreeImage::Segment},
        {Child(segment, SC_AUDIO), ETreeImage::Audio},
        {Child(segment, SC_SUBTITLES), ETreeImage::Subtitles},
        {Child(segment, SC_CHAPTERS), ETreeImage::Chapters},
        {Child(segment, SC_MENU_TEXT), ETreeImage::MenuText},
        {Child(segment, SC_DETAILS), ETreeImage::Details},
        {Child(Child(segment, SC_AUDIO), 0), ETreeImage::None},
        {Child(Child(segment, SC_CHAPTERS), 1), ETreeImage::None},
        {Child(Child(segment, SC_DETAILS), 7), ETreeImage::None},
    };
    for (const auto& [index, image] : expected) {
        EXPECT_EQ(model().Image(index), image) << Text(index).toStdString();
        const QVariant decoration = index.data(Qt::DecorationRole);
        // A node has a decoration exactly when it has a picture.
        EXPECT_EQ(decoration.isValid(), image != ETreeImage::None) << Text(index).toStdString();
    }
    // Every picture is drawn, and no two look alike.
    std::vector<QImage> drawn;
    // Every value from Menu to Font is drawn and compared with every picture drawn before it, so
    // the icons must differ pairwise at 16 by 16.
    for (int i = static_cast<int>(ETreeImage::Menu); i <= static_cast<int>(ETreeImage::Font); ++i) {
        const QImage picture = TreeIcon(static_cast<ETreeImage>(i)).pixmap(16, 16).toImage();
        ASSERT_EQ(picture.size(), QSize(16, 16)) << i;
        for (const QImage& other : drawn)
            EXPECT_NE(picture, other) << i;
        drawn.push_back(picture);
    }

    // The converter reports titlesets 1, 2, then the menus (0), then its end.
    auto images = [&] {
        return std::vector<ETreeImage>{model().Image(Segment(0)), model().Image(Segment(1))};
    };
    using I = ETreeImage;
    view->SetConverting(true);
    // Titleset n is segment n - 1. While titleset 2 runs, segment 0 shows as converted and segment
    // 1 as converting. Titleset 0, the menus, comes after all titles, so both then show as
    // converted.
    model().SetConvertingTitleset(1);
    EXPECT_EQ(images(), (std::vector<I>{I::Converting, I::Segment}));
    model().SetConvertingTitleset(2);
    EXPECT_EQ(images(), (std::vector<I>{I::Converted, I::Converting}));
    model().SetConvertingTitleset(0);
    EXPECT_EQ(images(), (std::vector<I>{I::Converted, I::Converted}));
    // -1 and the end of converting return both segments to the plain picture, and the next run
    // begins with none converted.
    model().SetConvertingTitleset(-1);
    view->SetConverting(false);
    EXPECT_EQ(images(), (std::vector<I>{I::Segment, I::Segment}));
    // A new run starts afresh.
    view->SetConverting(true);
    model().SetConvertingTitleset(1);
    EXPECT_EQ(images(), (std::vector<I>{I::Converting, I::Segment}));
}

TEST_F(ProjectTree, SetDelayEditsTheAudioStreamsOffset) {
    // The second audio stream is the segment's third stream: detail line 7 + 2.
    const QModelIndex audio = Child(Child(Segment(1), SC_AUDIO), 1);
    Select(audio);
    // An audio node's menu holds exactly these three actions, in this order.
    ASSERT_EQ(view->ContextMenuFor(audio)->actions(),
              (QList<QAction*>{view->ActPlayAudio(), view->ActSetLanguage(), view->ActSetDelay()}));
    // Set Delay moves the current row to the stream's detail line and opens the delay editor
    // there.
    view->ActSetDelay()->trigger();
    const QModelIndex line = Child(Child(Segment(1), SC_DETAILS), 7 + 2);
    EXPECT_EQ(view->currentIndex(), line);
    auto* spin = dynamic_cast<QSpinBox*>(EditorOf(line));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->objectName(), "SeStreamDelay");
    // The French stream has neither an offset nor a delay, so the box starts at 0.
    EXPECT_EQ(spin->value(), 0);
    spin->selectAll();
    QTest::keyClicks(spin, "500");
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(project[1].Streams()[2].delay(), 500'000);
    // Only the chosen stream changes; the English stream keeps its zero delay.
    EXPECT_EQ(project[1].Streams()[1].delay(), 0);
    EXPECT_EQ(Text(line), "#3 - [und] Stream fr, Offset 500 ms");

    // Nothing to edit while converting, nor from another kind of node.
    view->SetConverting(true);
    Select(Child(Child(Segment(0), SC_AUDIO), 0));
    // The action does nothing while converting or from a chapters node: the current row stays
    // where it was.
    view->ActSetDelay()->trigger();
    EXPECT_EQ(view->currentIndex(), Child(Child(Segment(0), SC_AUDIO), 0));
    view->SetConverting(false);
    Select(Child(Segment(0), SC_CHAPTERS));
    view->ActSetDelay()->trigger();
    EXPECT_EQ(view->currentIndex(), Child(Segment(0), SC_CHAPTERS));
}

TEST_F(ProjectTree, AddSubtitleChannelGivesTheChosenFilesToTheFocusedSegment) {
    std::vector<std::pair<std::string, std::string>> added;  // segment, file
    // Called with the focused segment for each chosen file; the return value says whether the file
    // was taken, here only for .srt files.
    view->AddSubtitleFile = [&](TVideoSegmentstorage& segment, const std::filesystem::path& file) {
        added.emplace_back(segment.friendly_name(), file.string());
        return file.extension() == ".srt";
    };
    view->SubtitleDialogFilter = [] { return QString("Subtitles (*.srt)"); };
    // The picker answers the file dialog with its files and records the folder and filter it was
    // asked with. It answers for as long as scoped lives.
    test_pickers::OpenAnswers picker;
    ScopedFilePickers scoped(picker);

    // Without a focused segment the action is off.
    view->clearSelection();
    // With no selection there is no focused segment, so the action is disabled.
    EXPECT_FALSE(view->ActAddSubtitle()->isEnabled());

    const QModelIndex subtitles = Child(Segment(1), SC_SUBTITLES);
    Select(subtitles);
    EXPECT_TRUE(view->ContextMenuFor(subtitles)->actions().contains(view->ActAddSubtitle()));
    ASSERT_TRUE(view->ActAddSubtitle()->isEnabled());
    picker.files = {"/subs/one.srt", "/subs/two.srt"};
    view->ActAddSubtitle()->trigger();
    // /videos is the folder of /videos/second.mkv.
    EXPECT_EQ(picker.asked.folder, "/videos");  // the folder of the segment's first file
    EXPECT_EQ(picker.asked.filter, "Subtitles (*.srt)");
    EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{
                         {"second", "/subs/one.srt"}, {"second", "/subs/two.srt"}}));

    // Cancelling adds nothing; converting closes the action.
    added.clear();
    picker.files.clear();
    // An empty answer stands for a cancelled dialog.
    view->ActAddSubtitle()->trigger();
    EXPECT_TRUE(added.empty());
    view->SetConverting(true);
    picker.files = {"/subs/three.srt"};
    // While converting, triggering the action hands nothing to the callback.
    view->ActAddSubtitle()->trigger();
    EXPECT_FALSE(view->ActAddSubtitle()->isEnabled());
    EXPECT_TRUE(added.empty());
}

TEST_F(ProjectTree, SubtitleEditorsBrowseButtonOpensTheStyleEditor) {
    test::TempDir dir;
    const std::filesystem::path srt = dir / "first.srt";
    // Two entries, the first over two lines; the tooltip and the sample are checked against this
    // text.
    test::WriteFile(srt,
                    "1\n00:00:01,000 --> 00:00:02,000\nFirst line\nsecond line\n\n"
                    "2\n00:00:03,000 --> 00:00:04,000\nLater\n\n");
    // Segment 0's SRT now points at this file, so the editor reads its entries from it.
    project[0].External_Subts()[0].SetFilename(srt.string());

    // Without a style editor there is no button to press.
    const QModelIndex external = Child(Child(Child(Segment(0), SC_SUBTITLES), 1), 0);
    QWidget* frame = StartEditing(external);
    ASSERT_NE(frame, nullptr);
    auto* browse = frame->findChild<QToolButton*>("BtBrowseStyles");
    ASSERT_NE(browse, nullptr);
    EXPECT_TRUE(browse->isHidden());
    // Escape on the language box ends this edit before a style editor is set.
    QTest::keyClick(frame->findChild<QComboBox*>("CbLanguage"), Qt::Key_Escape);

    struct Asked {
        std::string style, sample;
        int calls = 0;
    } asked;
    // The style editor records what it is asked, runs a modal dialog that is accepted at once,
    // adds "Fancy" to the list and hands that name back. Returning true reports that a style was
    // chosen.
    view->SetStyleEditor(
        [&](TTypeSettingList& styles, std::string& name, const std::string& sample) {
            ++asked.calls;
            asked.style = name;
            asked.sample = sample;
            // A modal dialog takes the focus from the tree, as the real editor does.
            QDialog dialog(view.get());
            test::ModalAnswer ok([](QWidget* shown) {
                if (auto* d = qobject_cast<QDialog*>(shown))
                    d->accept();
            });
            dialog.exec();
            styles.Add().SetName("Fancy");
            name = "Fancy";
            return true;
        });
    frame = StartEditing(external);
    ASSERT_NE(frame, nullptr);
    browse = frame->findChild<QToolButton*>("BtBrowseStyles");
    auto* style = frame->findChild<QComboBox*>("CbStyles");
    ASSERT_NE(browse, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_FALSE(browse->isHidden());

    // Choosing a style shows the stream's first entries in its code page.
    QTest::keyClick(style, Qt::Key_End);
    EXPECT_EQ(style->currentData().toString(), "Bold");
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(
        QToolTip::text().contains("Excerpt from the subtitle file with the selected codepage:"));
    EXPECT_TRUE(
        QToolTip::text().contains("***[Entry #0]***\nFirst line\nsecond line\n\n"
                                  "***[Entry #1]***\nLater\n"));

    // Browsing hides it.
    style->setCurrentIndex(style->findData("Bold"));
    browse->click();
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.style, "Bold");
    // The sample is the first entry's text alone, without its number, its time line or a trailing
    // newline.
    EXPECT_EQ(asked.sample, "First line\nsecond line");  // the stream's first entry

    // The edit is still open, with the returned style chosen in the refilled list.
    ASSERT_EQ(EditorOf(external), frame);
    // The list is refilled from the styles, now Plain, Bold and Fancy, with the returned name
    // selected.
    EXPECT_EQ(style->count(), 3);
    EXPECT_EQ(style->currentData().toString(), "Fancy");
    QTest::keyClick(style, Qt::Key_Return);
    EXPECT_EQ(project[0].External_Subts()[0].Streams()[0].Style(), "Fancy");
    EXPECT_EQ(project[0].External_Subts().type_setting_list().Count(), 3);
}

}  // namespace
}  // namespace arv::app

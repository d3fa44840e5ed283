// The viewer of stored-plot files: reading a file to its end, stepping through its groups,
// the time list, movies, files of the other byte order and files still being written.
#include <gtest/gtest.h>

#include <QListWidget>

#include "viewfixture.h"

using namespace viewtest;

namespace {

// Every group of the file in turn, from the first, as the view shows it.
std::vector<std::vector<std::vector<uint32_t>>>
every_group(jobnode *job, int32_t positions, int32_t groups, const std::function<bool()> &next) {
    // Indexed by group and then by position, both from 0: the picture at position 2 of group 3 is
    // seen[2][1].
    std::vector<std::vector<std::vector<uint32_t>>> seen;
    for (int32_t g = 1; g <= groups; ++g) {
        // Opening the file already shows group 1, so next runs only from the second pass on: three
        // groups take two steps. A failed step ends the loop early, and the result is then shorter
        // than groups, which the caller has to check.
        if (g > 1 && !next()) break;
        std::vector<std::vector<uint32_t>> pictures;
        for (int32_t b = 1; b <= positions; ++b)
            pictures.push_back(storedfile::display_words(
                *job->viewpage->plotpanel->pane(b)->window->own_lists->PlotList));
        seen.push_back(pictures);
    }
    return seen;
}

} // namespace

TEST_F(ViewJob, AFileOfOneGroupShowsItAndReportsBothEnds) {
    storedfile::write(path("one.pg6"), stored_file(1, 2));
    jobnode *job = open(path("one.pg6"));
    ViewThread *thread = viewer(job);
    EXPECT_STREQ(job->name.text, "one");
    EXPECT_EQ(job->buttons, VIEW | STOP);
    EXPECT_EQ(thread->group_count.load(), 1);
    EXPECT_EQ(thread->current_group, 1);
    EXPECT_EQ(shown(job, 1), picture(1, 1));
    EXPECT_EQ(shown(job, 2), picture(1, 2));
    EXPECT_EQ(in_grid(job), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(panel(job)->pane(2)->title().toStdString(), "plot 2");
    EXPECT_TRUE(messages.empty()) << messages.front();

    // Last Frame with the last group already showing is no error: the view stays where it is and
    // nothing is reported, unlike the steps past either end below.
    ASSERT_TRUE(served(thread, [&] { stack->endbutton(); }));
    EXPECT_EQ(thread->current_group, 1);
    EXPECT_EQ(in_grid(job), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(messages.empty()) << "Last Frame of a one-group file: " << messages.front();

    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(messages, (std::vector<std::string>{"No More Plot Data"}));
    EXPECT_EQ(thread->current_group, 1);
    ASSERT_TRUE(served(thread, [&] { stack->backbutton(); }));
    // Messages pile up over the test, so only the newest is compared here; the one from the step
    // forward is still in front of it.
    EXPECT_EQ(messages.back(), "No Earlier Plot Data");
    // Running into an end leaves the step command in the word; a garbled file, in a later test,
    // leaves cmd_idle instead.
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_step);
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, StepsGoForwardAndBackAndTheSidePanelShowsTheGroup) {
    storedfile::write(path("steps.pg6"), stored_file(5, 3));
    jobnode *job = open(path("steps.pg6"));
    ViewThread *thread = viewer(job);
    EXPECT_EQ(thread->group_count.load(), 5);
    // The index keeps one entry more: the end of the data.
    EXPECT_EQ(thread->index.size(), 6u);
    // The view starts at group 1, so three steps forward pass through 2, 3 and 4. Group 5 is left
    // for Last Frame, and no step runs into an end, which is why the message list must still be
    // empty after the restart.
    for (int32_t g : {2, 3, 4}) {
        ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
        EXPECT_EQ(thread->current_group, g);
        EXPECT_EQ(shown(job, 3), picture(g, 3));
    }
    ASSERT_TRUE(served(thread, [&] { stack->backbutton(); }));
    EXPECT_EQ(thread->current_group, 3);
    EXPECT_EQ(shown(job, 1), picture(3, 1));
    ASSERT_TRUE(served(thread, [&] { stack->endbutton(); }));
    EXPECT_EQ(thread->current_group, 5);
    EXPECT_EQ(shown(job, 2), picture(5, 2));
    ASSERT_TRUE(served(thread, [&] { stack->restartbutton(); }));
    EXPECT_EQ(thread->current_group, 1);
    EXPECT_TRUE(messages.empty()) << messages.front();

    // Read after the restart, so the lines must belong to group 1 again: a panel left over from
    // group 5 would show another step and time.
    SidePanel *side = job->viewpage->sidepanel;
    std::vector<std::pair<std::string, std::string>> lines;
    for (int32_t i = 1; i <= side->line_count(); ++i)
        lines.emplace_back(side->label(i), side->value(i));
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{{"STEP", "1"},
                                                                       {"TIME", "0.5"},
                                                                       {"NODES", "101"},
                                                                       {"CELLS", "201"},
                                                                       {"RMS Error", "0.25"}}));
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, TheTimeListListsEveryGroupAndItsRowChoosesTheGroup) {
    storedfile::write(path("times.pg6"), stored_file(6, 2));
    jobnode *job = open(path("times.pg6"));
    ViewThread *thread = viewer(job);
    SelectList *list = thread->select_list;
    ASSERT_EQ(list->list->count(), 6);
    // Rows count from 0 and groups from 1, with times 0.5 apart: row 0 is 0.5 and row 5 is 3. The
    // expected text goes through bstring's own number formatting, so the test does not fix how a
    // time is written.
    for (int32_t row = 0; row < 6; ++row) {
        bstring time;
        time.from_double(0.5 * (row + 1));
        EXPECT_EQ(list->list->item(row)->text().toStdString(), time.text);
    }
    // Filled again, the list neither grows nor chooses twice per activation.
    list->GUIshow();
    ASSERT_EQ(list->list->count(), 6);
    // The counter is connected after the list was filled a second time. If each filling connected
    // the row signal once more, one activation would be accepted twice and the count would be 2.
    int accepted = 0;
    QObject::connect(list, &QDialog::accepted, [&] { ++accepted; });
    emit list->list->itemActivated(list->list->item(4));
    EXPECT_EQ(accepted, 1);
    // The choice is kept as the row, counted from 0, while current_group counts from 1: row 4 is
    // stored as 4 and shows group 5.
    EXPECT_EQ(thread->chosen_group.load(), 4);
    ASSERT_TRUE(served(thread, [&] { thread->command(ViewThread::cmd_select); }));
    EXPECT_EQ(thread->current_group, 5);
    EXPECT_EQ(shown(job, 1), picture(5, 1));

    // Jumps go both ways and reach both ends of the list: from group 5 back to 1, then over four
    // groups to 6.
    emit list->list->itemActivated(list->list->item(0));
    ASSERT_TRUE(served(thread, [&] { thread->command(ViewThread::cmd_select); }));
    EXPECT_EQ(thread->current_group, 1);
    emit list->list->itemActivated(list->list->item(5));
    ASSERT_TRUE(served(thread, [&] { thread->command(ViewThread::cmd_select); }));
    EXPECT_EQ(thread->current_group, 6);
    EXPECT_TRUE(messages.empty()) << messages.front();
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, WithAPaneShownFullSizeSteppingSkipsGroupsWithoutIt) {
    // Position 2 is drawn in groups 1, 3 and 5 only.
    storedfile::write(path("skip.pg6"), stored_file(5, 2, {{1, 2}, {1}, {1, 2}, {1}, {2, 1}}));
    jobnode *job = open(path("skip.pg6"));
    ViewThread *thread = viewer(job);
    // The pane has to be full size before the first step, since that is what makes stepping skip:
    // Next goes from 1 over 2 to 3, then over 4 to 5. Group 5 stores its plots as 2, 1, so the
    // picture must be found by position and not by order in the file.
    panel(job)->explode(2);
    ASSERT_EQ(panel(job)->exploded.load(), 2);
    for (int32_t g : {3, 5}) {
        ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
        EXPECT_EQ(thread->current_group, g);
        EXPECT_EQ(shown(job, 2), picture(g, 2));
    }
    ASSERT_TRUE(served(thread, [&] { stack->backbutton(); }));
    EXPECT_EQ(thread->current_group, 3);
    ASSERT_TRUE(served(thread, [&] { stack->backbutton(); }));
    EXPECT_EQ(thread->current_group, 1);
    // Group 1 is the first with position 2, so this step has nowhere to go. Comparing the whole
    // message list also shows that the skipped groups reported nothing.
    ASSERT_TRUE(served(thread, [&] { stack->backbutton(); }));
    EXPECT_EQ(messages, (std::vector<std::string>{"No Earlier Plot Data"}));
    // The full-size pane stays in front.
    EXPECT_EQ(panel(job)->exploded.load(), 2);
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, AMovieRunsToTheLastGroupAndEndsByItself) {
    storedfile::write(path("movie.pg6"), stored_file(4, 1));
    jobnode *job = open(path("movie.pg6"));
    ViewThread *thread = viewer(job);
    stack->buildviewmenu();
    EXPECT_TRUE(window->movie_action->isEnabled()); // a time-dependent file
    EXPECT_FALSE(window->stopmovie_action->isEnabled());
    ASSERT_TRUE(served(thread, [&] { stack->moviebutton(); }));
    // One click takes the view from group 1 to the last. Nothing else steps it, so the frame count
    // below is the movie's own: groups 2, 3 and 4, and one more try that finds the end.
    EXPECT_EQ(thread->current_group, 4);
    EXPECT_EQ(thread->movie_frame.load(), 4); // three frames and the try past the end
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_step);
    EXPECT_EQ(thread->exporting.load(), 0);
    EXPECT_EQ(job->viewpage->sidepanel->progress->progress.active.load(), 0);
    // A movie meets the end of the data silently, whereas Next on the last group reports "No More
    // Plot Data".
    EXPECT_TRUE(messages.empty()) << messages.front();
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, AFileOfTheOtherByteOrderShowsTheSamePictures) {
    storedfile::file f = stored_file(3, 2);
    storedfile::write(path("native.pg6"), f, 0);
    storedfile::write(path("swapped.pg6"), f, 1);
    // Guards the comparison below: if both files held the same bytes, equal pictures would prove
    // nothing about byte order.
    ASSERT_NE(read_bytes(path("native.pg6")), read_bytes(path("swapped.pg6")));
    std::vector<std::vector<std::vector<uint32_t>>> pictures[2];
    int i = 0;
    for (const char *name : {"native.pg6", "swapped.pg6"}) {
        jobnode *job = open(path(name));
        ViewThread *thread = viewer(job);
        EXPECT_EQ(thread->group_count.load(), 3);
        pictures[i++] =
            every_group(job, 2, 3, [&] { return served(thread, [&] { stack->nextbutton(); }); });
        stack->GUIclosejob(job);
    }
    // Two readings that both stopped early could still be equal, so the length is checked first.
    EXPECT_EQ(pictures[0].size(), 3u);
    EXPECT_EQ(pictures[0], pictures[1]);
    // Ties the result to the expected picture of group 3, position 2, since two readings wrong in
    // the same way would also match each other.
    EXPECT_EQ(pictures[0][2][1], picture(3, 2));
}

TEST_F(ViewJob, AFileStillBeingWrittenShowsItsCompleteGroups) {
    storedfile::write(path("whole.pg6"), stored_file(3, 2));
    std::string whole = read_bytes(path("whole.pg6"));
    storedfile::write(path("two.pg6"), stored_file(2, 2));
    // The length of the two-group file serves as the offset where the third group starts in the
    // longer one. With lengths of 700 and 1000 the cut would fall at 700 + 300 / 2 = 850, inside
    // group 3.
    size_t two = read_bytes(path("two.pg6")).size();
    // The third group is cut off in the middle of its plots.
    write_bytes(path("growing.pg6"), whole.substr(0, two + (whole.size() - two) / 2));

    jobnode *job = open(path("growing.pg6"));
    ViewThread *thread = viewer(job);
    EXPECT_EQ(thread->group_count.load(), 2);
    EXPECT_EQ(thread->select_list->list->count(), 2);
    ASSERT_TRUE(served(thread, [&] { stack->endbutton(); }));
    EXPECT_EQ(thread->current_group, 2);
    EXPECT_EQ(shown(job, 2), picture(2, 2));

    // The run writes the rest: the next step finds it.
    write_bytes(path("growing.pg6"), whole);
    // The same thread goes on without the file being opened again. The incomplete group must not
    // have been counted or remembered as the end, or this step would report that there is no more
    // data.
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(thread->current_group, 3);
    EXPECT_EQ(shown(job, 1), picture(3, 1));
    EXPECT_TRUE(messages.empty()) << messages.front();
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, AFileThatEndsAtAGroupBoundaryShowsTheGroupsWrittenLater) {
    storedfile::write(path("whole.pg6"), stored_file(3, 1));
    std::string whole = read_bytes(path("whole.pg6"));
    storedfile::write(path("growing.pg6"), stored_file(2, 1));
    jobnode *job = open(path("growing.pg6"));
    ViewThread *thread = viewer(job);
    ASSERT_TRUE(served(thread, [&] { stack->endbutton(); }));
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(messages, (std::vector<std::string>{"No More Plot Data"}));
    write_bytes(path("growing.pg6"), whole);
    // Here the viewer has already met the end and said so. That answer must not stick: the same
    // button has to look at the file again and find group 3.
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(thread->current_group, 3);
    EXPECT_EQ(shown(job, 1), picture(3, 1));
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, AGarbledGroupIsReportedAndTheViewerLivesOn) {
    storedfile::file f = stored_file(3, 2);
    // A plot at a position the header does not have.
    f.groups[1].plots[1].record.position = 3;
    storedfile::write(path("garbled.pg6"), f);
    jobnode *job = open(path("garbled.pg6"));
    ViewThread *thread = viewer(job);
    // The error comes up on opening, although the bad group is the second: the first read goes on
    // beyond the group it shows. It must be reported once, not once per plot or group.
    ASSERT_EQ(messages.size(), 1u);
    std::string expected = storedfile::refused("GARBLED PLOTFILE") + "\n-----Called from ";
    // Only the start of the message is compared; what follows "Called from" is left open.
    EXPECT_EQ(messages[0].substr(0, expected.size()), expected);
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_idle);
    // The first group is still there to be shown.
    ASSERT_TRUE(served(thread, [&] { stack->restartbutton(); }));
    EXPECT_EQ(thread->current_group, 1);
    EXPECT_EQ(shown(job, 2), picture(1, 2));
    stack->GUIclosejob(job);
}

TEST_F(ViewJob, AMissingFileIsReportedAndItsJobClosesWithTheNextCommand) {
    jobnode *job = stack->GUIcreatejob(path("absent.pg6").c_str(), VIEWJOB, nullptr, false);
    ViewThread *thread = viewer(job);
    ASSERT_TRUE(settle(thread, 1));
    EXPECT_EQ(messages, (std::vector<std::string>{"Can't open file " + path("absent.pg6")}));
    stack->endbutton();
    // The job goes away while the task loop is served, so the wait has to keep calling it. From
    // here on the pointer may be stale and is only handed to has_job, never followed.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return !stack->has_job(job);
    }));
}

TEST_F(ViewJob, ClosingTheJobEndsTheThreadAndRemovesAnEmptyDebugLog) {
    storedfile::write(path("close.pg6"), stored_file(2, 1));
    jobnode *job = open(path("close.pg6"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("close_view.dbg"))));
    stack->closefile();
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return !stack->has_job(job);
    }));
    // Looked at only once the job is gone; right after closefile the log could still be there.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("close_view.dbg"))));
    EXPECT_EQ(stack->tabs->count(), 1); // the placeholder
}

TEST_F(ViewJob, ClosingEveryJobClosesAViewJobWhileItReads) {
    storedfile::write(path("long.pg6"), stored_file(400, 4));
    // Unlike the other tests this one does not wait for the first read to finish, and 400 groups
    // of four plots make it likely that the thread is still busy when everything is closed.
    jobnode *job = stack->GUIcreatejob(path("long.pg6").c_str(), VIEWJOB, nullptr, false);
    ASSERT_NE(job->viewpage, nullptr);
    // Whatever the thread is doing then, the job closes.
    EXPECT_TRUE(stack->GUIcloseall());
    // Checked with no waiting or task loop in between: GUIcloseall must have finished closing by
    // the time it returns.
    EXPECT_EQ(stack->job_count(), 0);
}

TEST_F(ViewJob, AStoppedReadLeavesNoFrameTableUntilTheLastFrameRebuildsIt) {
    storedfile::write(path("stop.pg6"), stored_file(3, 1));
    jobnode *job = open(path("stop.pg6"));
    ViewThread *thread = viewer(job);
    // A stop request met between groups ends the read and forgets the group count.
    thread->interrupt_word.store(4);
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(thread->group_count.load(), 0);
    // The request is used up by the read it stopped; left set, it could stop the next command as
    // well.
    EXPECT_EQ(thread->interrupt_word.load(), 0);
    stack->selectbutton();
    EXPECT_EQ(messages, (std::vector<std::string>{"Select 'Last Frame' to rebuild frame table"}));
    // Last Frame reads through the file again, which brings the group count from 0 back to 3.
    ASSERT_TRUE(served(thread, [&] { stack->endbutton(); }));
    EXPECT_EQ(thread->group_count.load(), 3);
    stack->GUIclosejob(job);
}

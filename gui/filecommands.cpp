// The page stack's file commands: the File menu and tasks 1 to 6 of the GUI queue. They
// choose the job kind from the file name, keep the remembered folder and filter, and save an
// open editor before a reader reads its file.
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "baselib/runtime/dialog.h"
#include "baselib/text/bstring.h"
#include "gui/about.h"
#include "gui/editpage.h"
#include "gui/filechooser.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/control.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/tasklist.h"
#include "script/rddxf.h"

// Position in file_filters() of the filter the user chose last. openfile() without an argument
// starts with it; importing a drawing, and the menu's import and view commands, put it back to 0,
// the scripts.
int32_t open_filter_index = 0;

namespace {

constexpr const char *exists_text = "Selected File Exists.  Overwrite?";

void hide_about() {
    if (aboutbox) aboutbox->hide();
}

// The filters of the open dialog by index: Scripts, Graphics, DXF, All.
const QStringList &file_filters() {
    // The order is part of the contract: viewfile passes 1, importdxf passes 2, and saveasfile
    // takes entry 0 for a script and 3 for other text. The texts are translated once, on the first
    // call.
    static const QStringList filters = {
        PageStack::tr("Scripts(*.pde)"), PageStack::tr("Graphics(*.pg6 *.pg5 *.pg4 *.pg3)"),
        PageStack::tr("DXF(*.dxf)"), PageStack::tr("All Files(*.*)")};
    return filters;
}

QString latin(const char *text) {
    return QString::fromLatin1(text ? text : "");
}

// A script name gets the script extension unless it holds it already somewhere.
void add_script_extension(QString &name) {
    // If the extension is ".pde", "plate" becomes "plate.pde" and "plate.pde" stays as it is. An
    // empty extension changes nothing.
    const QString extension = latin(identity::script_extension.text);
    if (!extension.isEmpty() && name.lastIndexOf(extension) < 0) name += extension;
}

// A chooser set on the page stack wins over the toolkit's. A null stack is accepted because
// checkfileexists passes the global one, whatever it holds.
FileChooser &chooser_of(PageStack *stack) {
    return stack && stack->chooser ? *stack->chooser : toolkit_chooser();
}

// Asks before a file is replaced; true when it may be written.
bool may_write(FileChooser &chooser, const QString &name) {
    // The box opens only when the file exists; a new name is accepted without a question.
    return !QFileInfo::exists(name) || chooser.warn_ok_cancel(mainwindow, "Warning", exists_text);
}

// The conversion's question for the merge distance, put by the chooser's number box.
class merge_question : public number_question {
public:
    // Keeps a reference, so the chooser has to outlive the question.
    explicit merge_question(FileChooser &chooser) : chooser_(chooser) {}
    bool ask_number(const char *caption, const char *label, double initial, double low, double high,
                    int32_t decimals, double *answer) override {
        return chooser_.ask_number(mainwindow, caption, label, initial, low, high, decimals,
                                   answer);
    }

private:
    FileChooser &chooser_;
};

} // namespace

// A null name counts as a missing file. The box only informs here: its answer is dropped and the
// result is false for either button.
bool checkfileexists(const char *name) {
    if (name && QFileInfo::exists(latin(name))) return true;
    chooser_of(pagestack).warn_ok_cancel(mainwindow, "Warning", "File Does Not Exist.");
    return false;
}

// Tries the places in order: the script of the current run job, then, for opening only, the folder
// of the file being viewed, and last the remembered folder. A job that is only an editor falls
// through to the remembered folder.
QString PageStack::dialog_start(bool for_open) {
    jobnode *job = currentjob();
    if (job && job->kind == RUNJOB && job->runpage && job->editpage)
        return latin(job->editpage->name.text);
    if (for_open && job && job->kind == VIEWJOB && job->viewpage && job->viewpage->thread)
        return latin(job->viewpage->thread->folder.text);
    return latin(preferences.folder.text);
}

void PageStack::newfile() {
    hide_about();
    FileChooser &ask = chooser_of(this);
    QString name = ask.save_name(this, dialog_start(false), "*.pde", "newfile",
                                 "--- CREATE what New File? ---");
    if (name.isEmpty()) return;
    add_script_extension(name);
    // The extension is added before this question, so that it concerns the name that will really
    // be written.
    if (!may_write(ask, name)) return;
    const QByteArray path = name.toLatin1();
    // Every write and the close are checked: a template cut short (a full disk) is not
    // opened as if it were whole.
    FILE *file = fopen(path.constData(), "w");
    // The test of file keeps a null handle away from build_newfile. An opened file is closed even
    // after a failed write, and a failing fclose also counts, since buffered text may reach the
    // disk only then.
    bool written = file && control::build_newfile(file);
    if (file && fclose(file) != 0) written = false;
    if (!written) {
        ask.critical(mainwindow, "Error", "File Creation Failed.");
        return;
    }
    // The job is created after the file is closed, so the whole template has left the buffer by
    // then.
    GUIcreatejob(path.constData(), RUNJOB, nullptr, false);
}

// Asks for a file, remembers its folder and filter, then picks the job kind from the name. A
// filter outside the list, such as -1 or 4, starts the dialog with entry 0.
void PageStack::openfile(int32_t filter) {
    hide_about();
    const QStringList &filters = file_filters();
    QString selected = filters.value(filter >= 0 && filter < filters.size() ? filter : 0);
    QString name = chooser_of(this).open_name(dialog_start(true), filters.join(";;"), selected);
    if (name.isEmpty()) return;
    const QByteArray path = name.toLatin1();
    if (!checkfileexists(path.constData())) return;

    bstring full(path.constData()), folder, base, extension;
    bstring::split_path(full, folder, base, extension, '/');
    preferences.folder.copy(folder);
    // A returned text that is not in the list gives -1 and leaves the remembered index alone.
    if (int index = filters.indexOf(selected); index >= 0) open_filter_index = index;

    // Upper case makes the tests ignore case: "Plate.Pde" becomes a RUNJOB. The first match wins,
    // and a name that matches none of them opens as an EDITJOB.
    const QString upper = name.toUpper();
    if (upper.contains(".PDE")) {
        GUIcreatejob(path.constData(), RUNJOB, nullptr, false);
        return;
    }
    for (const char *stored : {".PG6", ".PG5", ".PG4", ".PG3"})
        if (upper.contains(stored)) {
            GUIcreatejob(path.constData(), VIEWJOB, nullptr, false);
            return;
        }
    if (upper.contains(".DXF")) {
        importdrawing(folder, base, extension);
        return;
    }
    GUIcreatejob(path.constData(), EDITJOB, nullptr, false);
}

// Converts the drawing and opens the script that has the drawing's folder and base name. Null
// parts of the path are replaced by empty strings, because they go to printf and to the scan.
void PageStack::importdrawing(const bstring &folder, const bstring &base,
                              const bstring &extension) {
    open_filter_index = 0;
    const char *f = folder.text ? folder.text : "", *b = base.text ? base.text : "";
    printf("DXF File %s%s%s", f, b, extension.text ? extension.text : "");
    printf("PATH=<%s> PDENAME=<%s> EXT=<%s>", f, b, extension.text ? extension.text : "");
    // The texts end without a newline, so they could otherwise sit in the buffer during the
    // conversion.
    fflush(stdout);
    // The desktop asks for the merge distance, offering the drawing's own; a drawing named
    // on the command line with -D is converted without the question.
    merge_question question(chooser_of(this));
    dxf state(question);
    if (rddxf::scan_dxf(state, b, f, cmdline::dxf != 0) > 0)
        Dialog::infomsg(nullptr, "DXF Conversion Failed!");
    bstring script;
    // The parts are joined with no separator added, so the folder must bring its own final slash.
    script.assign_concat(f, b, identity::script_extension.text);
    GUIcreatejob(script.text, RUNJOB, nullptr, false);
}

void PageStack::openfile() {
    openfile(open_filter_index);
}

void PageStack::importdxf() {
    openfile(2);
    // openfile has just remembered the filter used here; the reset makes the next plain open start
    // with the scripts again.
    open_filter_index = 0;
}

void PageStack::viewfile() {
    openfile(1);
    open_filter_index = 0;
}

void PageStack::savefile(jobnode *job) {
    hide_about();
    // The job may come from a queued task and be closed by now, so has_job is asked before the
    // pointer is followed.
    if (has_job(job) && job->editpage) job->editpage->save();
}

void PageStack::savefile() {
    savefile(currentjob());
}

// Works in two ways. A script is written under the new name and opened as a new job, after which
// the old page is closed if its run is not active. A plain text stays in its job, which takes the
// new name once the save has succeeded.
void PageStack::saveasfile(jobnode *job) {
    hide_about();
    if (!has_job(job) || !job->editpage) return;
    FileChooser &ask = chooser_of(this);
    EditPage *editor = job->editpage;
    const QString start = latin(editor->name.text);
    if (job->kind == RUNJOB && job->runpage) {
        QString name = ask.save_name(nullptr, start, file_filters().value(0), QString(), QString());
        if (name.isEmpty()) return;
        add_script_extension(name);
        if (!may_write(ask, name)) return;
        const QByteArray path = name.toLatin1();
        if (!editor->saveas(path.constData())) {
            ask.critical(mainwindow, "Error",
                         "Tervane was unable to write the script file.\nPlease save the script "
                         "to a different name or location.");
            return;
        }
        PDEPage *old_page = job->runpage;
        GUIcreatejob(path.constData(), RUNJOB, nullptr, false);
        PDEThread *thread = old_page->thread;
        // No thread counts as idle. The state is loaded once, so the four comparisons below see
        // the same value even if the thread moves on; in any other state the old page stays open.
        int32_t state = thread ? thread->state.load() : pdeidle;
        if (state == pdeidle || state == pdedone || state == pdeclose || state == pdeclosed)
            old_page->requestclose();
        return;
    }
    if (job->kind != EDITJOB) return;
    QString name = ask.save_name(nullptr, start, file_filters().value(3), QString(), QString());
    if (name.isEmpty()) return;
    if (!may_write(ask, name)) return;
    // save() takes its target from the editor's name, so the name has to change before the save.
    // This copy is what a failed save goes back to.
    bstring old_name;
    old_name.copy(editor->name);
    editor->name.assign(QFileInfo(name).absoluteFilePath().toLatin1().constData());
    if (!editor->save()) {
        // The job stays as it was, under its old name.
        editor->name.copy(old_name);
        ask.critical(mainwindow, "Error",
                     "Tervane was not able to write the script file.\nPlease save the script to "
                     "a different name or location.");
        return;
    }
    bstring folder, base, extension;
    bstring::split_path(editor->name, folder, base, extension, '/');
    // Reached only after a successful save, so the tab never shows a name that was not written.
    job->name.copy(base);
    tabs->setTabText(tabs->index_of(job->tab), latin(job->name.text));
}

void PageStack::saveasfile() {
    saveasfile(currentjob());
}

// Each kind closes its own way: a view page closes itself, a run page is first asked and then
// requested to close, and an editor may stop the closing when asktosave returns false.
void PageStack::closefile(jobnode *job) {
    hide_about();
    if (!has_job(job)) return;
    if (job->kind == VIEWJOB) {
        if (job->viewpage) job->viewpage->close();
        return;
    }
    if (job->kind == RUNJOB) {
        if (job->runpage && job->runpage->askclose()) job->runpage->requestclose();
        return;
    }
    if (job->editpage && !job->editpage->asktosave()) return;
    GUIclosejob(job);
}

void PageStack::closefile() {
    jobnode *job = currentjob();
    if (job) current_tab = job->tab;
    closefile(job);
}

void PageStack::savemodified(const char *file_name) {
    // The save belongs to the GUI thread; other threads go through post_savemodified. A file with
    // no open editor, or an unchanged one, needs nothing.
    check_thread("PageStack::savemodified");
    jobnode *job = findjob(file_name);
    if (job && job->editpage && job->editpage->modified()) job->editpage->save();
}

void PageStack::post_savemodified(const char *file_name) {
    if (!file_name) return;
    // The const is cast away to fit the task's object field; the GUI side reads it back as a const
    // char pointer.
    task_list.post(task_savemodified, const_cast<char *>(file_name));
}

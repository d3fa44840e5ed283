#pragma once
#include <QIcon>
#include <QPixmap>

// The pictures of the commands, the tabs and the window, painted once when asked for: each
// shows its role at the size it is drawn at.
enum class picture {
    blank_page,  // new script, 16 x 16
    open_folder, // open file, 16 x 13
    floppy_disk, // save, 14 x 14
    printer,     // print, 16 x 14
    bolt,        // run, a yellow lightning bolt, 16 x 16
    editor,      // a page with a green pencil, 16 x 16
    monitor,     // plots, 16 x 16
    domain_box,  // domain review, an outlined box, 16 x 16
    stop,        // a red disc with a white X, 22 x 20
    help,        // a speech bubble with a question mark, 32 x 32
    application, // the window's icon, 32 x 32
};

// The coloured picture.
QPixmap picture_of(picture which);
// The same picture in pale greys, for a command that cannot be used now.
QPixmap grey_copy(const QPixmap &coloured);
// The coloured picture with its grey copy as the disabled look.
QIcon command_icon(picture which);

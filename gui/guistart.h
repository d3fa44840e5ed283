#pragma once

// Attaches the objects through which the layers below reach the application shell: the
// dialog presenter, the shell itself (page stack, panels and start-up) and the dispatcher of
// the GUI's tasks. The program's entry calls it first, before the main routine.
void install_shell();

namespace platform {
class document_opener;
}
// Opens files from the desktop as job pages (see platform::open_documents).
platform::document_opener &document_pages();

#pragma once

// Registers every hook through which the layers below reach the application shell: the
// dialog service, the shell's page stack, panels and start-up, and the GUI's task handlers.
// The program's entry calls it first, before the main routine.
void install_shell();

namespace platform {
class document_opener;
}
// Opens files from the desktop as job pages (see platform::open_documents).
platform::document_opener &document_pages();

#pragma once
#include <QFrame>

class QLabel;

// The framed picture with the program's identity that floats over the page area: shown at
// start when no file is named and by the About command, hidden by a click or by most page
// commands.
class About : public QFrame {
    Q_OBJECT
public:
    About(QWidget *mainwindow, const char *name, int width, int height);
    ~About() override;

    // Fills the labels from the identity strings (an absent string gives an empty label).
    void setlabels();
    // Centres the box over the page stack again.
    void recenter();

    QLabel *codelabel, *blurbstring, *codedate, *copyrite, *weblink, *glogo;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

extern About *aboutbox;

// Loads the toolkit's and the program's translations for the user's locale from the current
// folder; a missing file leaves the texts as they are.
void install_translators();

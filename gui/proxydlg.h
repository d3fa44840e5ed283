#pragma once
#include <QDialog>

// The proxy settings dialog: an empty modal dialog. The proxy entries themselves live in the
// preferences file.
class ProxyDlg : public QDialog {
    Q_OBJECT
public:
    explicit ProxyDlg(QWidget *mainwindow);

public slots:
    void cancelbutton();
    void continuebutton();
    void proxymode(bool on);
    void pwdmode(bool on);
};

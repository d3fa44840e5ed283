/*
 * A modal dialog whose cancel slot closes it with the rejected result.
 */
#include "gui/proxydlg.h"

ProxyDlg::ProxyDlg(QWidget *mainwindow) : QDialog(mainwindow) {
    setModal(true);
}

void ProxyDlg::cancelbutton() {
    done(QDialog::Rejected);
}

void ProxyDlg::continuebutton() {}

void ProxyDlg::proxymode(bool) {}

void ProxyDlg::pwdmode(bool) {}

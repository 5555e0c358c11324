/*
 * Hands Dialog the IDD_ABOUTBOX template and adds no behaviour of its own.
 */
#include "CAboutDlg.h"

#include "Templates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_ABOUTBOX), parent) {}

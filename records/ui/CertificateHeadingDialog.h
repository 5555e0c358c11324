// "Intestazione del certificato" (menu Strumenti): the company's name, the
// logo's file and the place of signing that head every certificate,
// remembered in the settings (group "Certificato").
#pragma once

#include <QDialog>

#include "Certificate.h"

class Prompter;
class QLineEdit;
class QSettings;

class CertificateHeadingDialog : public QDialog {
public:
    CertificateHeadingDialog(const CertificateHeading& heading, Prompter& prompter,
                             QWidget* parent = nullptr);

    CertificateHeading Heading() const;
    QLineEdit* CompanyField() const { return m_company; }
    QLineEdit* LogoField() const { return m_logo; }
    QLineEdit* PlaceField() const { return m_place; }

    // OK: closes only when the logo, if named, is a picture that reads;
    // otherwise says so.
    void accept() override;

private:
    void ChooseLogo();

    Prompter& m_prompter;
    QLineEdit* m_company;
    QLineEdit* m_logo;
    QLineEdit* m_place;
};

// Opens the window over `parent` with the heading of `settings`; on OK saves
// it there. True on OK.
bool EditCertificateHeading(QSettings& settings, Prompter& prompter, QWidget* parent);

/*
 * Puts the three texts that head a certificate into a modal form and writes them back to the
 * settings only after OK. EditCertificateHeading drives it: it loads the stored heading into the
 * fields, runs the dialog, and saves what Heading() reads from them. OK goes through accept(),
 * which tries the logo first, so a picture that cannot be decoded is not saved from here.
 */
#include "CertificateHeadingDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "OkCancelButtons.h"
#include "Prompter.h"

// `prompter` is kept by reference and must outlive the dialog. `heading` is only read here, to
// fill the fields.
CertificateHeadingDialog::CertificateHeadingDialog(const CertificateHeading& heading,
                                                   Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter) {
    setWindowTitle(QStringLiteral("Intestazione del certificato"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("In testa a ogni pagina del certificato di collaudo: "
                                           "il nome dell'azienda e il suo logo (facoltativo). "
                                           "Il luogo precede la data della firma."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    m_company = new QLineEdit(heading.company, this);
    m_company->setObjectName(QStringLiteral("azienda"));
    m_logo = new QLineEdit(heading.logoPath, this);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_place = new QLineEdit(heading.place, this);
    m_place->setObjectName(QStringLiteral("luogo"));
    auto* browse = new QPushButton(QStringLiteral("Sfoglia..."), this);
    browse->setObjectName(QStringLiteral("sfoglia"));
    auto* logoRow = new QHBoxLayout;
    logoRow->addWidget(m_logo, 1);
    logoRow->addWidget(browse);
    form->addRow(QStringLiteral("&Azienda"), m_company);
    form->addRow(QStringLiteral("&Logo (immagine)"), logoRow);
    form->addRow(QStringLiteral("L&uogo"), m_place);
    layout->addLayout(form);
    QDialogButtonBox* const buttons = OkCancelButtons(*this);
    connect(browse, &QPushButton::clicked, this, [this] { ChooseLogo(); });
    layout->addWidget(buttons);
    resize(520, sizeHint().height());
}

// Filled by position: company, logo path, place must stay in the order CertificateHeading declares
// them. Trimming here matches accept(), so the path saved is the path that was tried.
CertificateHeading CertificateHeadingDialog::Heading() const {
    return {m_company->text().trimmed(), m_logo->text().trimmed(), m_place->text().trimmed()};
}

void CertificateHeadingDialog::accept() {
    const QString logo = m_logo->text().trimmed();
    // Decodes the whole picture, not just its header, so a missing or cut-off file fails here too.
    // An empty field skips the test, the logo being optional.
    if (!logo.isEmpty() && QImageReader(logo).read().isNull()) {
        m_prompter.MessageBox(
            this,
            QStringLiteral("Il logo non è un'immagine leggibile (PNG, JPEG, ...):\n%1").arg(logo),
            QStringLiteral("Intestazione del certificato"), MsgIcon::Warning);
        // Without QDialog::accept() the dialog stays open and keeps what was typed.
        return;
    }
    QDialog::accept();
}

// The picker starts from the path in the field and returns an empty string on cancel, which leaves
// the field as it was. "Tutti i file" admits files that are no picture; accept() tests the choice.
void CertificateHeadingDialog::ChooseLogo() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Logo dell'azienda"), m_logo->text(),
        QStringLiteral("Immagini (*.png *.jpg *.jpeg *.bmp *.svg);;Tutti i file (*)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty()) m_logo->setText(path);
}

bool EditCertificateHeading(QSettings& settings, Prompter& prompter, QWidget* parent) {
    CertificateHeadingDialog dialog(LoadCertificateHeading(settings), prompter, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    SaveCertificateHeading(settings, dialog.Heading());
    return true;
}

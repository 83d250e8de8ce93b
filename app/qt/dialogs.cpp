#include "app/qt/dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTranslator>

namespace kv::qt {

QString ApplicationTitle(const QString& program_file) {
    const QString base = QFileInfo(program_file).completeBaseName();
    if (base.isEmpty()) return base;
    return base.left(1) + base.mid(1).toLower();  // the first letter as it stands
}

bool InstallQtTranslations() {
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    return QCoreApplication::installTranslator(t);
}

QStringList SaveFilters(SaveKind kind) {
    switch (kind) {
        case SaveKind::Text: return {QStringLiteral("textfiles(*.txt;*.doc)")};
        case SaveKind::Picture:
            return {QStringLiteral("All (*.bmp;*.ico;*.emf;*.wmf)"),
                    QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("Icons (*.ico)"),
                    QStringLiteral("Enhanced Metafiles (*.emf)"),
                    QStringLiteral("Metafiles (*.wmf)")};
        case SaveKind::Png: return {QStringLiteral("PNG (*.png)")};
    }
    return {};
}

namespace {

// The patterns inside the entry's parentheses, split at ";" (Qt's own parser splits at blanks
// only, and would look for a file named "*.txt;*.doc").
QStringList Patterns(const QString& entry) {
    static const QRegularExpression re(QStringLiteral("\\(([^()]*)\\)$"));
    const QRegularExpressionMatch m = re.match(entry);
    if (!m.hasMatch()) return {QStringLiteral("*")};
    return m.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

void ApplyPatterns(QFileDialog& dialog, const QString& entry) {
    if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setNameFilters(Patterns(entry));
}

// The picture dialog's preview of the selected picture file.
void AddPreview(QFileDialog& dialog) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return;
    auto* preview = new QLabel(&dialog);
    preview->setFixedSize(160, 120);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(
        &dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
            QImageReader reader(path);
            QImage image;
            if (QFileInfo(path).isFile() && reader.canRead()) image = reader.read();
            if (image.isNull()) {
                preview->clear();
                return;
            }
            const QSize box = preview->size() - QSize(4, 4);
            const bool fits = image.width() <= box.width() && image.height() <= box.height();
            preview->setPixmap(QPixmap::fromImage(
                fits ? image : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
}

}  // namespace

void QtDialogs::Error(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtDialogs::Info(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, title_, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtDialogs::MathError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title_, text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> QtDialogs::AskSaveName(QWidget* parent, SaveKind kind) {
    Remembered& r = remembered_[static_cast<int>(kind)];
    const QStringList filters = SaveFilters(kind);
    // Qt's own dialog: the preview needs a widget of ours in it, and the ";"-separated patterns
    // need the dialog's model.
    QFileDialog dialog(parent);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& entry) { ApplyPatterns(dialog, entry); });
    if (kind == SaveKind::Picture) AddPreview(dialog);
    // A PNG name gets its extension; the text and picture dialogs use the name as typed.
    if (kind == SaveKind::Png) dialog.setDefaultSuffix(QStringLiteral("png"));
    const QString filter = filters.contains(r.filter) ? r.filter : filters.first();
    dialog.selectNameFilter(filter);
    ApplyPatterns(dialog, filter);
    if (!r.name.isEmpty()) {
        dialog.setDirectory(QFileInfo(r.name).absolutePath());
        dialog.selectFile(r.name);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    r.name = dialog.selectedFiles().first();
    r.filter = dialog.selectedNameFilter();
    return r.name;
}

}  // namespace kv::qt

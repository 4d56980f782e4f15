// Modal message boxes and file requesters, and the seam through which tests
// answer them.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "platform/gui/registry.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

testing::ModalResponder responder;

// "label|*.a;*.b|label 2|*.c" becomes Qt's "label (*.a *.b);;label 2 (*.c)".
QString QtFilter(const std::string& pattern) {
  const QStringList parts = gui::ToQString(pattern).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    QString label = parts[i].trimmed();
    // A label that already shows its patterns in brackets keeps them as its own.
    if (label.endsWith(QLatin1Char(')')) && label.contains(QLatin1Char('('))) {
      const qsizetype open = label.lastIndexOf(QLatin1Char('('));
      label = label.left(open).trimmed();
    }
    filters << QStringLiteral("%1 (%2)").arg(label, patterns);
  }
  return filters.join(QStringLiteral(";;"));
}

QString SelectedFilter(const std::string& pattern, int position) {
  const QStringList filters = QtFilter(pattern).split(QStringLiteral(";;"));
  return position >= 0 && position < filters.size() ? filters[position] : QString();
}

std::string PathBytes(const QString& path) {
  if (path.isEmpty()) return {};
  const QByteArray bytes = QFile::encodeName(path);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Gives the focus back to the window that had it, once the modal box is gone.
// On Wayland the box is the transient of the program's window even before
// the compositor has activated that window, so the compositor keeps it above
// and centres it there; the focus goes back without being asked for.
class RestoreActiveWindow {
 public:
  RestoreActiveWindow()
      : previous_(gui::ProgramPlacesWindows() ? QApplication::activeWindow() : gui::ActiveWindowNow()) {}
  ~RestoreActiveWindow() {
    if (previous_ && previous_->isVisible() && gui::ProgramPlacesWindows()) {
      previous_->raise();
      previous_->activateWindow();
    }
  }
  QWidget* parent() const { return previous_.data(); }

 private:
  QPointer<QWidget> previous_;
};

std::string AskResponder(testing::ModalKind kind, const std::string& title, const std::string& text,
                         const std::string& defaultFile, const std::string& pattern, int position) {
  return responder(testing::ModalRequest{kind, title, text, defaultFile, pattern, position});
}

}  // namespace

namespace testing {
void SetModalResponder(ModalResponder newResponder) { responder = std::move(newResponder); }
}  // namespace testing

void MessageRequester(const std::string& title, const std::string& text) {
  if (responder) {
    AskResponder(testing::ModalKind::Message, title, text, {}, {}, 0);
    return;
  }
  RestoreActiveWindow restore;
  QMessageBox box(QMessageBox::NoIcon, gui::ToQString(title), gui::ToQString(text), QMessageBox::Ok, restore.parent());
  box.exec();
}

bool QuestionRequester(const std::string& title, const std::string& text, const std::string& acceptCaption) {
  if (responder) return AskResponder(testing::ModalKind::Question, title, text, {}, {}, 0) == "yes";
  RestoreActiveWindow restore;
  QMessageBox box(QMessageBox::Question, gui::ToQString(title), gui::ToQString(text), QMessageBox::NoButton,
                  restore.parent());
  QPushButton* accept = box.addButton(gui::ToQString(acceptCaption), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == accept;
}

namespace {

std::string FileRequester(testing::ModalKind kind, const std::string& title, const std::string& defaultFile,
                          const std::string& pattern, int patternPosition) {
  if (responder) return AskResponder(kind, title, {}, defaultFile, pattern, patternPosition);
  RestoreActiveWindow restore;
  QString selected = SelectedFilter(pattern, patternPosition);
  const auto ask = kind == testing::ModalKind::OpenFile ? &QFileDialog::getOpenFileName : &QFileDialog::getSaveFileName;
  return PathBytes(ask(restore.parent(), gui::ToQString(title), gui::ToQString(defaultFile), QtFilter(pattern),
                       &selected, QFileDialog::Options()));
}

}  // namespace

std::string OpenFileRequester(const std::string& title, const std::string& defaultFile, const std::string& pattern,
                              int patternPosition) {
  return FileRequester(testing::ModalKind::OpenFile, title, defaultFile, pattern, patternPosition);
}

std::string SaveFileRequester(const std::string& title, const std::string& defaultFile, const std::string& pattern,
                              int patternPosition) {
  return FileRequester(testing::ModalKind::SaveFile, title, defaultFile, pattern, patternPosition);
}

}  // namespace platform

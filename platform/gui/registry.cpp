#include "platform/gui/registry.h"

#include <QFile>
#include <deque>
#include <map>

namespace platform::gui {
namespace {

std::map<int, QPointer<QWidget>> windows;
std::map<int, QPointer<QWidget>> gadgets;
int currentWindow = 0;
// Fresh numbers climb and are never handed out twice, so a stale number can
// never address a newer window or gadget.
int nextFresh = FirstFreshNumber;

}  // namespace

int FreshNumber() { return nextFresh++; }

QWidget* FindWindow(int number) {
  auto it = windows.find(number);
  return it == windows.end() ? nullptr : it->second.data();
}

QWidget* FindGadget(int number) {
  auto it = gadgets.find(number);
  return it == gadgets.end() ? nullptr : it->second.data();
}

int WindowNumberOf(const QWidget* widget) {
  const QWidget* top = widget ? widget->window() : nullptr;
  for (const auto& [number, window] : windows)
    if (window && window.data() == top) return number;
  return 0;
}

void RegisterWindow(int number, QWidget* window) {
  windows[number] = window;
  currentWindow = number;
}

void ForgetWindow(int number) {
  const QWidget* window = FindWindow(number);
  windows.erase(number);
  // Entries whose widget is gone already (a window deleted behind our back)
  // are dropped on the way.
  for (auto it = gadgets.begin(); it != gadgets.end();)
    it = !it->second || (window && it->second->window() == window) ? gadgets.erase(it) : std::next(it);
  if (currentWindow == number) currentWindow = 0;
}

QWidget* CurrentGadgetParent() { return FindWindow(currentWindow); }
int CurrentWindowNumber() { return FindWindow(currentWindow) ? currentWindow : 0; }

int RegisterGadget(int number, QWidget* widget) {
  if (number == AnyNumber) number = FreshNumber();
  if (QWidget* old = FindGadget(number)) delete old;
  gadgets[number] = widget;
  return number;
}

std::vector<int> WindowNumbers() {
  std::vector<int> numbers;
  for (const auto& [number, window] : windows) numbers.push_back(number);
  return numbers;
}

QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string FromQString(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace platform::gui

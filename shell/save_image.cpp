#include "shell/save_image.h"

#include "platform/gui.h"
#include "platform/long_work.h"
#include "platform/image_io.h"
#include "platform/path.h"
#include "shell/state.h"

using namespace platform;

std::string PngSaveName(const std::string& path) {
  if (UCase(GetExtensionPart(path)) == "PNG") return path;
  return path + ".png";
}

void SaveResultImage() {
  if (!IsImage(ResultImage)) return;
  const std::string typed = SaveFileRequester("Save image", "", "Portable Network Graphics (*.png)|*.png", 0);
  if (typed.empty()) return;

  const std::string path = PngSaveName(typed);
  // The requester checked the name the user typed, not the one with ".png"
  // added, so a file under that name would otherwise vanish without a word.
  if (path != typed && FileSize(path) != FileMissing) {
    std::string question = "\"";
    question += GetFilePart(path);
    question += "\" already exists.\nDo you want to replace it?";
    if (!QuestionRequester("Save image", question, "Replace")) return;
  }

  std::string error;
  bool saved = false;
  {
    BusyCursor busy;
    // Seconds for a big picture: the window stays alive meanwhile.
    KeepAliveDuring([&] { saved = SavePngImage(ResultImage, path, &error); });
  }
  // A silent failure would look exactly like success.
  if (!saved) {
    std::string message = "The picture could not be saved as \"";
    message += GetFilePart(path);
    message += "\".\n\n";
    message += error;
    MessageRequester("Save image", message);
  }
}

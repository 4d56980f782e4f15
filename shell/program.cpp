#include "shell/program.h"

#include "platform/image_io.h"
#include "shell/describe_preview.h"
#include "shell/main_window.h"
#include "shell/state.h"

using namespace platform;

bool StartProgram() {
  ResetProgramState();
  if (!InitToolkit()) return false;

  // BMP needs no registration; the order here is the order in which the
  // decoders are asked whether they recognise a file.
  UseJpegImageDecoder();
  UseJpeg2000ImageDecoder();
  UsePngImageDecoder();
  UseTgaImageDecoder();
  UseTiffImageDecoder();
  UsePngImageEncoder();

  for (int index = 0; index < FilterCount; ++index) FilterNames[index] = std::string(FilterCatalogueNames[index]);

  if (!OpenMainWindow()) return false;
  EnableGadgetDrop(GadgetPreview);
  for (const std::string& name : FilterNames) AddGadgetItem(GadgetFilterList, name);
  SetGadgetState(GadgetFilterList, 0);
  DescribePreview();
  ShowAbout();
  QuitFlag = false;
  return true;
}

bool HandleNextEvent() {
  const Event event = WaitWindowEvent();
  EventGadgetNumber = EventGadget();
  EventWindowNumber = EventWindow();
  DispatchEvent(event);
  return !QuitFlag;
}

void EndProgram(bool windowOpened) {
  if (windowOpened) CloseWindow(WindowMain);
  // Frees every image still alive, SourceImage and ResultImage included.
  CloseToolkit();
  SourceImage = 0;
  ResultImage = 0;
}

int VelmoraMain() {
  const bool opened = StartProgram();
  if (opened) {
    while (HandleNextEvent()) {
    }
  }
  EndProgram(opened);
  return 0;
}

#include <cstdio>

#include "shell/program.h"

int main() {
  // Without any display Qt would abort with a page of advice; one line says
  // what the program looked for.
  if (!platform::ChooseDisplayPlatform()) {
    std::fputs("velmora: no display: neither WAYLAND_DISPLAY nor DISPLAY leads to a running Wayland compositor "
               "or X server\n",
               stderr);
    return 1;
  }
  return VelmoraMain();
}

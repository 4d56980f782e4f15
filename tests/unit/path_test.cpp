/*
 * Pins down the path helpers: first the text functions on literal strings, without touching the
 * disk, then the file size query against a real temporary folder. The text tests share no state.
 * The size test has to create its two files before it asks about them.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using platform::GetExtensionPart;
using platform::GetFilePart;
using platform::StringField;
using platform::UCase;

TEST(Path, ExtensionPartDecidesByTheLastDotSlashOrSpace) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // Whichever of dot, slash or space comes last decides: in "/a/photo.png copy" it is the space,
  // so there is no extension. A dot that opens the name, or follows a backslash, gives none
  // either. A double quote ends the extension, so x.png"y yields "png".
  const Case cases[] = {
      {"/home/u/photo.JPG", "JPG"},
      {"/home/u/photo.jpg", "jpg"},
      {"/home/u/photo.Jpg", "Jpg"},
      {"/home/u/photo.jpeg", "jpeg"},
      {"/home/u/archive.tar.gz", "gz"},
      {"/a/.png", ""},
      {".png", ""},
      {"/a/photo.png copy", ""},
      {"/a/my photo.png", "png"},
      {"/a.b/c", ""},
      {"a\\.png", ""},
      {"x.png\"y", "png"},
      {"/a/x.\"png", ""},
      {"sunset.", ""},
      {"noextension", ""},
      {"", ""},
      {"/", ""},
      {"a.b", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetExtensionPart(c.path), c.extension) << "path: " << c.path;
  }
}

TEST(Path, UCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(UCase("photo.Jpg"), "PHOTO.JPG");
  // The backquote and { sit just outside a to z in ASCII, @ and [ just outside A to Z, so a range
  // check off by one shows here.
  EXPECT_EQ(UCase("az AZ 09 `{@["), "AZ AZ 09 `{@[");
  // UTF-8 "é" and a Latin-1 byte: unchanged bytes, no locale involved.
  EXPECT_EQ(UCase("caf\xC3\xA9 \xE9"), "CAF\xC3\xA9 \xE9");
}

TEST(Path, StringFieldSplitsAtTheSeparator) {
  const std::string dropped = "/a/one.png\n/b/two.jpg\n/c/three.bmp";
  EXPECT_EQ(StringField(dropped, 1, '\n'), "/a/one.png");
  EXPECT_EQ(StringField(dropped, 2, '\n'), "/b/two.jpg");
  EXPECT_EQ(StringField(dropped, 3, '\n'), "/c/three.bmp");
  EXPECT_EQ(StringField(dropped, 4, '\n'), "");
  EXPECT_EQ(StringField("/a/only.png", 1, '\n'), "/a/only.png");
  EXPECT_EQ(StringField("", 1, '\n'), "");
  EXPECT_EQ(StringField("\nsecond", 1, '\n'), "");
  EXPECT_EQ(StringField("\nsecond", 2, '\n'), "second");
  // Field 2 exists but is empty, while field 3 below does not exist; both give an empty string, so
  // the result alone cannot tell them apart.
  EXPECT_EQ(StringField("a\n", 2, '\n'), "");
  EXPECT_EQ(StringField("a\n", 3, '\n'), "");
  EXPECT_EQ(StringField("a\nb", 0, '\n'), "");
}

TEST(Path, FilePartIsTheTextAfterTheLastSlash) {
  EXPECT_EQ(GetFilePart("/home/u/sunset.png"), "sunset.png");
  EXPECT_EQ(GetFilePart("sunset.png"), "sunset.png");
  EXPECT_EQ(GetFilePart("/home/u/"), "");
  EXPECT_EQ(GetFilePart("/a.b/my photo.png copy"), "my photo.png copy");
}

TEST(Path, FileSizeTellsMissingDirectoryAndSize) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/velmora-path-XXXXXX";
  const char* dir = mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  const std::string folder = dir;
  const std::string empty = folder + "/empty.png";
  const std::string full = folder + "/full.png";
  std::FILE* f = std::fopen(empty.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  f = std::fopen(full.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("0123456789", 1, 10, f);
  std::fclose(f);

  EXPECT_EQ(platform::FileSize(folder + "/missing.png"), platform::FileMissing);
  EXPECT_EQ(platform::FileSize(folder + "/missing/deeper.png"), platform::FileMissing);
  EXPECT_EQ(platform::FileSize(""), platform::FileMissing);
  // The explicit length 2 keeps the zero byte in the name. Cut at that byte, the path would name
  // full.png and give 10.
  EXPECT_EQ(platform::FileSize(full + std::string("\0x", 2)), platform::FileMissing);
  // A file used as a folder cannot be examined.
  EXPECT_EQ(platform::FileSize(full + "/x"), platform::FileMissing);
  EXPECT_EQ(platform::FileSize(folder), platform::FileIsDirectory);
  EXPECT_EQ(platform::FileSize(empty), 0);
  EXPECT_EQ(platform::FileSize(full), 10);

  // The files go first, since rmdir removes only an empty directory.
  std::remove(empty.c_str());
  std::remove(full.c_str());
  rmdir(folder.c_str());
}

}  // namespace

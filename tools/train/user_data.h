// The user's own print for training: fonts named on the command line and
// labelled glyph images cut from scans (a folder per character, or a
// manifest of file and character).
#ifndef ZISHI_TOOLS_TRAIN_USER_DATA_H
#define ZISHI_TOOLS_TRAIN_USER_DATA_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "train/common.h"
#include "train/train.h"

namespace zishi_tools {

// Parses FILE[:FACE]: FACE is a face index of a collection or a family name.
// A FILE that exists as written is taken whole, colons and all.
FaceSpec ParseFontArgument(const std::string& text);

// One labelled image: its path and the character it shows.
struct LabelledImage {
  std::string path;
  char32_t code = 0;
};

// Lists the labelled images of dir, sorted by path: the entries of
// dir/manifest.tsv when it exists (or of dir itself when it is a file: lines
// "FILE<TAB>CHARACTER", FILE relative to the manifest's folder, '#' starts a
// comment), else every file of each sub-folder, whose name is the character
// (one character, or U+XXXX).  False with a message when nothing can be
// listed or a label is not one character.
bool ListLabelledImages(const std::string& dir, std::vector<LabelledImage>* out, std::string* error);

// Reads the images through reader and runs them through the library's glyph
// and feature stages, each copies times, labelled with the class of its
// character in class_of.  Images of characters outside class_of are counted
// in *skipped.  False with a message naming the file when an image cannot be
// read.
bool LoadUserSamples(const std::vector<LabelledImage>& images, const GlyphReader& reader,
                     const std::map<uint16_t, int>& class_of, int copies, Samples* out,
                     size_t* skipped, std::string* error);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_USER_DATA_H

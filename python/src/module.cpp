// The Python module zishi._zishi: models loaded by kind and folder, glyphs
// recognised from arrays of grey levels or of ink, and training.  Every call
// goes through the command's own layers (models, images, recognition,
// trainer); recognition releases the GIL and may run on several Python
// threads at once over one model.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_io.h"
#include "models.h"
#include "common/paths.h"
#include "recognizer.h"
#include "text.h"
#include "train/train.h"
#include "zishi/reader.h"
#include "zishi/zishi.h"

namespace py = pybind11;

namespace {

// A model and a pool of per-recognition tables, one taken per call in flight.
class Model {
 public:
  // The kind is checked before any file is touched. An empty folder is replaced by the kind's
  // default, and dir_ keeps the folder actually used.
  Model(int kind, const std::string& models) {
    if (!zishi_cli::IsKnownKind(kind)) {
      throw py::value_error("unknown kind " + std::to_string(kind) + " (the kinds are 0, 1, 5 and 10)");
    }
    dir_ = models.empty() ? zishi_cli::DefaultModelsDir(kind) : models;
    std::string error;
    bool ok;
    {
      // Only C++ state is used in this scope, so other Python threads can run while the files are
      // read. The GIL is held again before the error is thrown.
      py::gil_scoped_release release;
      ok = zishi_cli::LoadModels(kind, dir_, &loaded_, &error);
    }
    if (!ok) throw ModelError(error);
  }
  // Frees the idle tables, then the model they were allocated for. A table in use is not in free_,
  // so no Recognize may still be running.
  ~Model() {
    for (zishi::RecogWork* work : free_) {
      zishi::ReleaseRecogWork(work);
      delete work;
    }
    zishi_cli::ReleaseModels(&loaded_);
  }

  // Reader throws this too when its model cannot be opened; Python sees it as ModelError, a kind
  // of OSError.
  struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  int kind() const { return loaded_.kind; }
  const std::string& dir() const { return dir_; }
  int classes() const { return loaded_.model()->classes; }

  // Recognises the box of a bitmap; the GIL is released meanwhile.
  zishi_cli::CharOutcome Recognize(const zishi_cli::Bitmap& bitmap, const zishi_cli::Box& box,
                                   uint8_t options) {
    zishi_cli::CharOutcome outcome;
    // Released before Take and held off until after Give, so no thread waits for mutex_ while
    // holding the GIL.
    py::gil_scoped_release release;
    zishi::RecogWork* work = Take();
    // A failed table allocation is reported through rc and error in the outcome; it does not raise
    // in Python.
    if (work == nullptr) {
      outcome.rc = RC_NO_MEMORY;
      outcome.error = "cannot allocate the recognition tables";
      return outcome;
    }
    zishi_cli::RecognizeBox(loaded_.model(), work, bitmap, box, loaded_.kind, options, false, &outcome);
    Give(work);
    return outcome;
  }

 private:
  // Reuses an idle table or makes a new one; null means the allocation failed. The pool grows only
  // when no table is idle, so its size follows the largest number of calls that overlapped.
  zishi::RecogWork* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        zishi::RecogWork* work = free_.back();
        free_.pop_back();
        return work;
      }
    }
    // Allocation happens outside the lock, so other calls can take and give tables meanwhile.
    std::unique_ptr<zishi::RecogWork> work(new zishi::RecogWork());
    std::memset(work.get(), 0, sizeof *work);
    if (!zishi::AllocateRecogWork(loaded_.model(), work.get())) return nullptr;
    return work.release();
  }
  // Puts the table back without clearing it, so the next call starts with whatever this one left
  // in it.
  void Give(zishi::RecogWork* work) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(work);
  }

  // Filled by the constructor and released by the destructor; calls in between share it without
  // taking mutex_.
  zishi_cli::LoadedModel loaded_;
  std::string dir_;
  // Guards free_ only.
  std::mutex mutex_;
  // Idle tables, owned by the Model while they are here; a running Recognize holds the one it
  // took.
  std::vector<zishi::RecogWork*> free_;
};

// The 2-D array as a bitmap: booleans are ink where true; other numbers are
// grey levels 0 (black) to 255 (white), binarised at the threshold (Otsu's
// when it is negative).
zishi_cli::Bitmap ToBitmap(const py::array& array, int threshold) {
  if (array.ndim() != 2) throw py::value_error("a glyph is a 2-D array (rows, columns)");
  const auto height = array.shape(0), width = array.shape(1);
  if (height < 1 || width < 1 || height > 65535 || width > 65535) {
    throw py::value_error("a glyph has from 1 to 65535 rows and columns");
  }
  zishi_cli::GreyImage grey;
  grey.width = static_cast<int>(width);
  grey.height = static_cast<int>(height);
  // The largest array, 65535 x 65535, has 4294836225 pixels: too many for a signed 32-bit int, but
  // within a 32-bit size_t.
  grey.level.resize(static_cast<size_t>(width) * height);
  // Must be read from the original array: after the conversion to double, true is 1.0 and false
  // 0.0, which would both pass for nearly black grey levels.
  const bool ink = array.dtype().kind() == 'b';
  // ensure gives an empty handle when the conversion fails, which the next line turns into a
  // ValueError.
  auto levels = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!levels) throw py::value_error("a glyph holds numbers or booleans");
  auto view = levels.unchecked<2>();
  for (py::ssize_t y = 0; y < height; ++y) {
    for (py::ssize_t x = 0; x < width; ++x) {
      double v = view(y, x);
      uint8_t level;
      if (ink) {
        level = v != 0 ? 0 : 255;
      } else if (!(v >= 0)) {  // negative or NaN
        // Testing for v < 0 instead would let NaN reach the cast below, where converting it to an
        // integer is undefined.
        level = 0;
      } else {
        // Rounds to the nearest level and caps at 255: 127.5 becomes 128, 254.7 becomes 255, and
        // 300 or infinity is cut to 255 before the cast could go out of range.
        level = v >= 255 ? 255 : static_cast<uint8_t>(v + 0.5);
      }
      grey.level[static_cast<size_t>(y) * width + x] = level;
    }
  }
  zishi_cli::Bitmap bitmap;
  // Boolean arrays hold only 0 and 255, so a fixed 128 splits them and the caller's threshold is
  // ignored. For grey levels, 0 is a real threshold; only a negative one selects Otsu's.
  zishi_cli::Binarise(grey, ink ? 128 : threshold < 0 ? zishi_cli::OtsuThreshold(grey) : threshold, &bitmap);
  return bitmap;
}

// Builds parallel lists, best candidate first, stopping at the 0xFFFF marker or after nine. The rc
// and error keys are added by the recognize binding.
py::dict ResultDict(const zishi_cli::CharOutcome& o) {
  py::list candidates, codes, distances;
  for (int p = 0; p < 9 && o.result.codes[p] != 0xFFFF; ++p) {
    std::string ch = zishi_cli::CodeLabel(o.result.codes[p]);
    candidates.append(py::make_tuple(py::str(ch), static_cast<int>(o.result.distances[p])));
    codes.append(static_cast<int>(o.result.codes[p]));
    distances.append(static_cast<int>(o.result.distances[p]));
  }
  py::array_t<int16_t> vector(96);
  // Copies 96 int16 values, 192 bytes, into the array's own storage, so the dictionary does not
  // depend on the outcome's lifetime.
  std::memcpy(vector.mutable_data(), o.result.vector, sizeof o.result.vector);
  py::dict d;
  d["candidates"] = candidates;
  d["codes"] = codes;
  d["distances"] = distances;
  d["confidence1"] = static_cast<int>(o.result.confidence1);
  d["confidence2"] = static_cast<int>(o.result.confidence2);
  d["vector"] = vector;
  return d;
}

// Runs the trainer through its command-line style entry point and returns that function's status.
int Train(const std::vector<std::string>& args) {
  // Takes the program name's place in argv[0]; two arguments therefore give a count of 3.
  std::vector<std::string> all = {"train"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of all, which must not be resized or changed before
  // RunTrain returns.
  for (std::string& a : all) argv.push_back(&a[0]);
  // The closing null is not counted, which is why the count passed on is all.size() and not
  // argv.size().
  argv.push_back(nullptr);
  py::gil_scoped_release release;
  return zishi_tools::RunTrain(static_cast<int>(all.size()), argv.data());
}

// A read document; the reader library owns its arrays until it is freed.
class Document {
 public:
  // Takes ownership of the document; the destructor frees it.
  explicit Document(ZishiDocument* document) : document_(document) {}
  ~Document() { ZishiFreeDocument(document_); }
  // A copy would free the same document a second time.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  uint32_t PageCount() const { return ZishiPageCount(document_); }

  // Page index as nested dictionaries: blocks, lines, words, characters.
  py::dict Page(uint32_t index) const {
    const ZishiPage* page = ZishiGetPage(document_, index);
    if (page == nullptr) throw py::index_error("no page " + std::to_string(index));
    // The order here is left, top, right, bottom, unlike the recognize argument, which is top,
    // bottom, left, right.
    auto box = [](const ZishiBox& b) { return py::make_tuple(b.left, b.top, b.right, b.bottom); };
    py::list blocks;
    for (uint32_t bi = 0; bi < page->block_count; ++bi) {
      const ZishiBlock& block = page->blocks[bi];
      py::list lines;
      // Indexes run over the whole page, not the block: first_line 3 with line_count 2 visits
      // page->lines[3] and [4]. Words and characters work the same way.
      for (uint32_t li = block.first_line; li < block.first_line + block.line_count; ++li) {
        const ZishiLine& line = page->lines[li];
        py::list words;
        for (uint32_t wi = line.first_word; wi < line.first_word + line.word_count; ++wi) {
          const ZishiWord& word = page->words[wi];
          py::list chars;
          for (uint32_t ci = word.first_char; ci < word.first_char + word.char_count; ++ci) {
            const ZishiChar& c = page->chars[ci];
            py::list candidates;
            // The second test keeps k inside the nine-entry arrays whatever count says.
            for (int k = 0; k < c.count && k < 9; ++k) {
              candidates.append(py::make_tuple(py::str(zishi_cli::CodeLabel(c.codes[k])),
                                               static_cast<int>(c.distances[k])));
            }
            py::dict d;
            d["box"] = box(c.box);
            // strnlen stops at the field's 8 bytes even if no NUL is found.
            d["text"] = py::str(std::string(c.text, strnlen(c.text, sizeof c.text)));
            d["rc"] = c.rc;
            d["candidates"] = candidates;
            d["confidence1"] = static_cast<int>(c.confidence1);
            d["confidence2"] = static_cast<int>(c.confidence2);
            d["confidence"] = c.confidence;
            chars.append(d);
          }
          py::dict d;
          d["box"] = box(word.box);
          d["space_before"] = word.space_before != 0;
          d["confidence"] = word.confidence;
          d["chars"] = chars;
          words.append(d);
        }
        py::dict d;
        d["box"] = box(line.box);
        d["words"] = words;
        lines.append(d);
      }
      py::dict d;
      d["box"] = box(block.box);
      d["vertical"] = block.direction == READ_DIRECTION_VERTICAL;
      d["lines"] = lines;
      blocks.append(d);
    }
    py::dict d;
    d["width"] = page->width;
    d["height"] = page->height;
    d["skew_degrees"] = page->skew_degrees;
    d["inverted"] = page->inverted != 0;
    d["blocks"] = blocks;
    return d;
  }

  // Copies the library's buffer into a string and frees the buffer at once. An empty source is
  // passed as null, meaning no image name; a failing status becomes a ValueError.
  std::string Format(int32_t format, const std::string& source) const {
    char* text = nullptr;
    size_t size = 0;
    int32_t rc = ZishiFormatDocument(document_, format, source.empty() ? nullptr : source.c_str(), &text, &size);
    if (rc != READ_OK) throw py::value_error("cannot format the document (status " + std::to_string(rc) + ")");
    std::string out(text, size);
    ZishiFreeText(text);
    return out;
  }

 private:
  ZishiDocument* document_;
};

// Carries the READ_ status along with the message, so the translator below can expose it as an
// attribute in Python.
struct ReadError : std::runtime_error {
  ReadError(int32_t status, const std::string& message) : std::runtime_error(message), status(status) {}
  int32_t status;
};

// A reader over one loaded model; reads release the GIL and may run from
// several threads at once.
class Reader {
 public:
  Reader(int kind, const std::string& models, int threads, int direction, bool clean) {
    ZishiReaderOptions options;
    // Zero selects the default for each field, and the reserved fields have to be zero.
    std::memset(&options, 0, sizeof options);
    options.kind = kind;
    // Borrowed from models, which outlives the open call; null makes the library search for the
    // folder itself.
    options.models_dir = models.empty() ? nullptr : models.c_str();
    options.threads = threads;
    options.direction = direction;
    options.no_clean = clean ? 0 : 1;
    char error[1024] = "";
    int32_t rc;
    {
      py::gil_scoped_release release;
      rc = ZishiOpenReader(&options, &reader_, error, sizeof error);
    }
    // A bad argument becomes a ValueError; every other failure, including lack of memory, becomes
    // a ModelError. Nothing is left to free, since a failed open allocates nothing for the caller.
    if (rc == READ_BAD_ARG) throw py::value_error(error);
    if (rc != READ_OK) throw Model::ModelError(error);
  }
  ~Reader() { ZishiCloseReader(reader_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::unique_ptr<Document> ReadFile(const std::string& path) {
    return Finish([&](ZishiDocument** out, char* error, size_t size) {
      return ZishiReadFile(reader_, path.c_str(), out, error, size);
    });
  }
  std::unique_ptr<Document> ReadMemory(const py::bytes& data) {
    // The bytes are copied while the GIL is still held, so the read needs no Python object.
    std::string bytes = data;
    return Finish([&](ZishiDocument** out, char* error, size_t size) {
      return ZishiReadMemory(reader_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out,
                             error, size);
    });
  }
  // Other number types are converted by numpy's plain cast before the body runs, so fractions are
  // cut off, not rounded as in ToBitmap.
  std::unique_ptr<Document> ReadGrey(const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& grey) {
    if (grey.ndim() != 2) throw py::value_error("a page is a 2-D array of grey levels");
    const auto height = grey.shape(0), width = grey.shape(1);
    // The upper bound keeps the int32_t casts below exact.
    if (height < 1 || width < 1 || height > 2147483647 || width > 2147483647) {
      throw py::value_error("a page has at least one row and one column");
    }
    // Another reference to the same array, not a copy of its pixels; it keeps the data alive
    // during the read.
    py::array_t<uint8_t, py::array::c_style | py::array::forcecast> held(grey);
    return Finish([&](ZishiDocument** out, char* error, size_t size) {
      // The array is contiguous with one byte per pixel, so the stride equals the width.
      return ZishiReadGrey(reader_, held.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                           static_cast<int32_t>(width), out, error, size);
    });
  }

 private:
  // Shared by the three reads: runs the callable without the GIL, then throws ReadError or wraps
  // the document. The callable must therefore not create, release or call Python objects.
  template <typename Read>
  std::unique_ptr<Document> Finish(Read read) {
    ZishiDocument* document = nullptr;
    char error[1024] = "";
    int32_t rc;
    {
      py::gil_scoped_release release;
      rc = read(&document, error, sizeof error);
    }
    if (rc != READ_OK) throw ReadError(rc, error);
    // From here the Document is responsible for freeing what the read filled.
    return std::unique_ptr<Document>(new Document(document));
  }

  ZishiReader* reader_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(_zishi, m) {
  m.doc() = "zishi: recognition of single printed Chinese characters";
  m.attr("__version__") = ZISHI_VERSION_STRING;
  py::register_exception<Model::ModelError>(m, "ModelError", PyExc_OSError);

  py::class_<Model>(m, "_Model")
      .def(py::init<int, const std::string&>(), py::arg("kind"), py::arg("models"))
      .def_property_readonly("kind", &Model::kind)
      .def_property_readonly("models", &Model::dir)
      .def_property_readonly("classes", &Model::classes)
      .def(
          "recognize",
          [](Model& self, const py::array& glyph, int threshold, std::vector<int> box, bool vertical,
             int options) {
            // The whole array is binarised before the box is applied, so Otsu's threshold depends
            // on pixels outside the box too.
            zishi_cli::Bitmap bitmap = ToBitmap(glyph, threshold);
            zishi_cli::Box b;
            // An empty list selects the whole array; only bottom and right are set, so this relies
            // on Box starting with top and left at 0.
            if (box.empty()) {
              b.bottom = bitmap.height;
              b.right = bitmap.width;
            } else {
              if (box.size() != 4) throw py::value_error("box is (top, bottom, left, right)");
              b.top = box[0];
              b.bottom = box[1];
              b.left = box[2];
              b.right = box[3];
              // bottom and right are exclusive, so 32 is valid on a 32-row array. Equal edges, an
              // empty box, also pass.
              if (b.top < 0 || b.left < 0 || b.top > b.bottom || b.left > b.right ||
                  b.bottom > bitmap.height || b.right > bitmap.width) {
                throw py::value_error("box lies outside the glyph array");
              }
            }
            // Checked before the narrowing cast, which would turn 256 into 0.
            if (options < 0 || options > 255) throw py::value_error("options is a byte, 0 to 255");
            // vertical can only add its bit: false does not clear a 0x01 already present in
            // options.
            uint8_t bits = static_cast<uint8_t>(options | (vertical ? OPTION_VERTICAL_TEXT : 0));
            zishi_cli::CharOutcome o = self.Recognize(bitmap, b, bits);
            py::dict d = ResultDict(o);
            // Recognition failures arrive here as values, so the Python side has to look at rc.
            d["rc"] = o.rc;
            d["error"] = o.error;
            return d;
          },
          py::arg("glyph"), py::arg("threshold"), py::arg("box"), py::arg("vertical"),
          py::arg("options"));

  // Static because the translator is a lambda without captures and runs long after this function
  // has returned.
  static py::exception<ReadError> read_error(m, "ReadError", PyExc_OSError);
  // Only ReadError is caught; any other exception leaves the lambda and pybind11 tries the next
  // translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ReadError& e) {
      // The exception object is built by hand so that status can be set on it before it is raised.
      py::object error = py::reinterpret_borrow<py::object>(read_error.ptr())(py::str(e.what()));
      error.attr("status") = e.status;
      PyErr_SetObject(read_error.ptr(), error.ptr());
    }
  });

  // Has no constructor for Python, so documents come only from a reader's read methods.
  py::class_<Document>(m, "_Document")
      .def_property_readonly("page_count", &Document::PageCount)
      .def("page", &Document::Page, py::arg("index"))
      .def("format", &Document::Format, py::arg("format"), py::arg("source"));

  py::class_<Reader>(m, "_Reader")
      .def(py::init<int, const std::string&, int, int, bool>(), py::arg("kind"), py::arg("models"),
           py::arg("threads"), py::arg("direction"), py::arg("clean"))
      .def("read_file", &Reader::ReadFile, py::arg("path"))
      .def("read_memory", &Reader::ReadMemory, py::arg("data"))
      .def("read_grey", &Reader::ReadGrey, py::arg("grey"));

  m.def("_train", &Train, py::arg("args"));
  m.def(
      "_models_search_path",
      [](const std::string& family) { return zishi_cli::ModelsSearchPath(family); },
      py::arg("family"));
  m.attr("_module_to_data") = ZISHI_MODULE_TO_DATA;
  m.def(
      "_default_models_dir", [](int kind) { return zishi_cli::DefaultModelsDir(kind); }, py::arg("kind"));
}

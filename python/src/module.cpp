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

#include "image/bitmask.h"
#include "image_io.h"
#include "models.h"
#include "paths.h"
#include "recognizer.h"
#include "text.h"
#include "train/train.h"
#include "zishi/zishi.h"

namespace py = pybind11;

namespace {

// A model and a pool of per-recognition tables, one taken per call in flight.
class Model {
 public:
  Model(int kind, const std::string& models) {
    if (!zishi_cli::IsKnownKind(kind)) {
      throw py::value_error("unknown kind " + std::to_string(kind) + " (the kinds are 0, 1, 5 and 10)");
    }
    dir_ = models.empty() ? zishi_cli::DefaultModelsDir(kind) : models;
    std::string error;
    bool ok;
    {
      py::gil_scoped_release release;
      ok = zishi_cli::LoadModels(kind, dir_, &loaded_, &error);
    }
    if (!ok) throw ModelError(error);
  }
  ~Model() {
    for (zishi::RecogWork* work : free_) {
      zishi::ReleaseRecogWork(work);
      delete work;
    }
    zishi_cli::ReleaseModels(&loaded_);
  }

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
    py::gil_scoped_release release;
    zishi::RecogWork* work = Take();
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
  zishi::RecogWork* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        zishi::RecogWork* work = free_.back();
        free_.pop_back();
        return work;
      }
    }
    std::unique_ptr<zishi::RecogWork> work(new zishi::RecogWork());
    std::memset(work.get(), 0, sizeof *work);
    if (!zishi::AllocateRecogWork(loaded_.model(), work.get())) return nullptr;
    return work.release();
  }
  void Give(zishi::RecogWork* work) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(work);
  }

  zishi_cli::LoadedModel loaded_;
  std::string dir_;
  std::mutex mutex_;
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
  grey.level.resize(static_cast<size_t>(width) * height);
  const bool ink = array.dtype().kind() == 'b';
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
        level = 0;
      } else {
        level = v >= 255 ? 255 : static_cast<uint8_t>(v + 0.5);
      }
      grey.level[static_cast<size_t>(y) * width + x] = level;
    }
  }
  zishi_cli::Bitmap bitmap;
  zishi_cli::Binarise(grey, ink ? 128 : threshold < 0 ? zishi_cli::OtsuThreshold(grey) : threshold, &bitmap);
  return bitmap;
}

py::dict ResultDict(const zishi_cli::CharOutcome& o) {
  py::list candidates, codes, distances;
  for (int p = 0; p < 9 && o.result.codes[p] != 0xFFFF; ++p) {
    std::string ch = zishi_cli::CodeLabel(o.result.codes[p]);
    candidates.append(py::make_tuple(py::str(ch), static_cast<int>(o.result.distances[p])));
    codes.append(static_cast<int>(o.result.codes[p]));
    distances.append(static_cast<int>(o.result.distances[p]));
  }
  py::array_t<int16_t> vector(96);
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

int Train(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"train"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  py::gil_scoped_release release;
  return zishi_tools::RunTrain(static_cast<int>(all.size()), argv.data());
}

}  // namespace

PYBIND11_MODULE(_zishi, m) {
  zishi::BuildBitMasks();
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
            zishi_cli::Bitmap bitmap = ToBitmap(glyph, threshold);
            zishi_cli::Box b;
            if (box.empty()) {
              b.bottom = bitmap.height;
              b.right = bitmap.width;
            } else {
              if (box.size() != 4) throw py::value_error("box is (top, bottom, left, right)");
              b.top = box[0];
              b.bottom = box[1];
              b.left = box[2];
              b.right = box[3];
              if (b.top < 0 || b.left < 0 || b.top > b.bottom || b.left > b.right ||
                  b.bottom > bitmap.height || b.right > bitmap.width) {
                throw py::value_error("box lies outside the glyph array");
              }
            }
            if (options < 0 || options > 255) throw py::value_error("options is a byte, 0 to 255");
            uint8_t bits = static_cast<uint8_t>(options | (vertical ? OPTION_VERTICAL_TEXT : 0));
            zishi_cli::CharOutcome o = self.Recognize(bitmap, b, bits);
            py::dict d = ResultDict(o);
            d["rc"] = o.rc;
            d["error"] = o.error;
            return d;
          },
          py::arg("glyph"), py::arg("threshold"), py::arg("box"), py::arg("vertical"),
          py::arg("options"));

  m.def("_train", &Train, py::arg("args"));
  m.def(
      "_models_search_path",
      [](const std::string& family) { return zishi_cli::ModelsSearchPath(family); },
      py::arg("family"));
  m.attr("_module_to_data") = ZISHI_MODULE_TO_DATA;
  m.def(
      "_default_models_dir", [](int kind) { return zishi_cli::DefaultModelsDir(kind); }, py::arg("kind"));
}

// Recognition of boxes of binarised images over one shared model, one set of
// per-recognition tables per worker thread, results in input order.
#include "recognizer.h"

#include "common/phase_times.h"

#include <algorithm>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/request.h"
namespace zishi_cli {

namespace {

// The box scaled down by factor into a bitmap of its own: a pixel is ink when
// at least a quarter of its factor x factor block is.
void ScaleBoxDown(const Bitmap& bitmap, const Box& box, int factor, Bitmap* out) {
  const int width = (box.right - box.left + factor - 1) / factor;
  const int height = (box.bottom - box.top + factor - 1) / factor;
  out->width = width;
  out->height = height;
  out->stride = (width + 7) >> 3;
  out->bits.assign(size_t(out->stride) * height, 0);
  out->rows.resize(height);
  std::vector<int> counts(width);
  for (int y = 0; y < height; ++y) {
    std::fill(counts.begin(), counts.end(), 0);
    const int y0 = box.top + y * factor;
    const int y1 = std::min(box.bottom, y0 + factor);
    for (int sy = y0; sy < y1; ++sy) {
      for (int sx = box.left; sx < box.right; ++sx) counts[(sx - box.left) / factor] += bitmap.Ink(sx, sy);
    }
    uint8_t* row = &out->bits[size_t(y) * out->stride];
    for (int x = 0; x < width; ++x) {
      const int x0 = box.left + x * factor;
      const int area = (y1 - y0) * (std::min(box.right, x0 + factor) - x0);
      if (4 * counts[x] >= area) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    out->rows[y] = row;
  }
}

// At most one heap arena per worker: workers that shared one would wait on
// its lock for the small blocks of every image, and more would each reserve
// 64 MB of address space beyond what they use.  The large blocks of an image
// are mapped and returned one by one anyway.  The first run sets it for the
// process.
void LimitHeapArenas(int workers) {
  static std::once_flag arenas;
  std::call_once(arenas, [workers] {
    mallopt(M_ARENA_MAX, workers < 1 ? 2 : workers + 1);
    // A worker's arena is made writable 16 MB at once when it is made,
    // not a few pages more at each growth: each growth is an mprotect,
    // which waits for the page faults of the process in flight (the model's
    // load faults its tables in 2 MB at a time) and holds up every fault
    // after it.  Setting the pad fixes the size from which a block is
    // mapped on its own, which glibc would otherwise raise as mapped blocks
    // are freed: blocks under 4 MB come from the arenas.
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
  });
}

// What several threads write, each on cache lines of its own: a line
// written by one core and read or written by another moves between their
// caches at every write.
constexpr size_t kCacheLine = 64;

// One worker's per-recognition tables, on lines no other worker writes (the
// library writes the fields at both ends of a RecogWork every recognition).
struct alignas(kCacheLine) WorkerWork {
  zishi::RecogWork work;
};

// The per-thread tables over the model, all or none.
bool AllocateWorks(const zishi::Model* model, std::vector<WorkerWork>* works, std::string* error) {
  for (size_t t = 0; t < works->size(); ++t) {
    zishi::RecogWork* work = &(*works)[t].work;
    std::memset(work, 0, sizeof(zishi::RecogWork));
    if (!zishi::AllocateRecogWork(model, work)) {
      for (size_t k = 0; k < t; ++k) zishi::ReleaseRecogWork(&(*works)[k].work);
      *error = "cannot allocate the recognition tables";
      return false;
    }
  }
  return true;
}

void ReleaseWorks(std::vector<WorkerWork>* works) {
  for (WorkerWork& w : *works) zishi::ReleaseRecogWork(&w.work);
}

// A counter of its own cache line.
struct alignas(kCacheLine) LineCounter {
  std::atomic<size_t> value{0};
};

// Where slot k's mark of the item it last finished is kept: consecutive
// slots, which workers finish at about the same time, are kSpread marks
// apart, so that eight marks to a line belong to items kSpread apart.
class FinishedMarks {
 public:
  explicit FinishedMarks(size_t slots)
      : rows_((slots + kSpread - 1) / kSpread), marks_(new std::atomic<size_t>[rows_ * kSpread]) {
    for (size_t k = 0; k < rows_ * kSpread; ++k) marks_[k].store(SIZE_MAX, std::memory_order_relaxed);
  }
  std::atomic<size_t>& operator[](size_t slot) { return marks_[(slot % kSpread) * rows_ + slot / kSpread]; }

 private:
  static constexpr size_t kSpread = 64;
  size_t rows_;
  std::unique_ptr<std::atomic<size_t>[]> marks_;
};

// The items set aside while the model loads, in the order they were set
// aside, and the bytes they hold; added and taken without a lock (eight
// workers had queued on one for every image they read during the load).
// Only items below the ring's size are ever set aside (nothing is emitted
// before the model is there), each once: capacity slots.
class SetAsideList {
 public:
  explicit SetAsideList(size_t capacity) : entries_(new Entry[capacity]) {}

  void Add(size_t item, size_t bytes) {
    bytes_ += bytes;
    Entry& entry = entries_[added_++];
    entry.bytes = bytes;
    entry.item.store(item);  // the entry's bytes with it
  }
  // The oldest item not yet taken, if any.  An entry taken between its
  // place being counted and its item being written is waited for.
  bool Take(size_t* item) {
    size_t k = taken_.load();
    do {
      if (k >= added_.load()) return false;
    } while (!taken_.compare_exchange_weak(k, k + 1));
    size_t got;
    while ((got = entries_[k].item.load()) == SIZE_MAX) std::this_thread::yield();
    bytes_ -= entries_[k].bytes;
    *item = got;
    return true;
  }
  size_t Left() const {
    const size_t taken = taken_.load();
    return added_.load() - taken;
  }
  size_t Bytes() const { return bytes_.load(); }

 private:
  struct Entry {
    std::atomic<size_t> item{SIZE_MAX};
    size_t bytes = 0;
  };
  std::unique_ptr<Entry[]> entries_;
  std::atomic<size_t> added_{0};
  std::atomic<size_t> taken_{0};
  std::atomic<size_t> bytes_{0};
};

#if defined(__SANITIZE_THREAD__)
#define ZISHI_SHARED_FILE_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZISHI_SHARED_FILE_TABLE 1
#endif
#endif

// What a worker that opens and closes files takes for itself as it starts.
//
// A file table of its own: the process's one table is locked for every open
// and close, and with eight workers opening small images their opens queued
// on that lock in the kernel.  A worker only ever reads files it opened
// itself (and standard input, which the copy keeps), and closes what it
// holds before it ends (OrderedStages::worker_done).  Where it cannot be
// had, the shared table serves as before.  ThreadSanitizer keeps one table
// of descriptors for the process (the same number opened in two tables looks
// like a race on one file), so its build shares the table.
//
// Credentials of its own: each open file holds the credentials of the
// thread that opened it (a count in them raised at the open, lowered at the
// close), and the threads of a process share one set: eight workers bounced
// its cache line between their cores for every image.  Setting the
// keep-capabilities flag to the value it has gives the calling thread a copy
// of its own, the same in every respect.
void WorkerOwnFilesAndCredentials() {
#if defined(CLONE_FILES) && !defined(ZISHI_SHARED_FILE_TABLE)
  static_cast<void>(unshare(CLONE_FILES));
#endif
#if defined(PR_SET_KEEPCAPS)
  const int keep = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
  if (keep >= 0) static_cast<void>(prctl(PR_SET_KEEPCAPS, static_cast<unsigned long>(keep), 0, 0, 0));
#endif
}

bool AllZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

void RecognizeBox(const zishi::Model* model, zishi::RecogWork* work, const Bitmap& bitmap,
                  const Box& box, int32_t kind, uint8_t options, bool want_trace,
                  CharOutcome* outcome) {
  const int longest = std::max(box.bottom - box.top, box.right - box.left);
  if (longest > kMaxGlyphSide) {
    const int factor = (longest + kMaxGlyphSide - 1) / kMaxGlyphSide;
    Bitmap scaled;
    ScaleBoxDown(bitmap, box, factor, &scaled);
    Box whole;
    whole.bottom = scaled.height;
    whole.right = scaled.width;
    RecognizeBox(model, work, scaled, whole, kind, options, want_trace, outcome);
    return;
  }
  const RecogRequest request = zishi_tools::BoxRequest(kind, options, bitmap.rows.empty() ? nullptr : bitmap.rows.data(),
                                                       box.top, box.bottom, box.left, box.right);
  std::memset(&outcome->result, 0, sizeof outcome->result);
  if (want_trace) {
    outcome->trace.reset(new zishi::RecogTrace());
  } else {
    outcome->trace.reset();
  }
  outcome->rc = zishi::RecognizeCharacter(model, work, &request, &outcome->result, outcome->trace.get());
  std::memcpy(outcome->reduced, work->reduced, sizeof outcome->reduced);
  if (outcome->rc == RC_OK && AllZero(work->unpacked, sizeof work->unpacked)) {
    // The normalised glyph is empty: whatever the library ranked came from
    // an all-zero feature vector.
    outcome->rc = kRcNoInk;
    outcome->error = "no ink: the box holds no glyph that can be recognised";
  } else if (outcome->rc == RC_BAD_ARG) {
    outcome->error = "the library refused the request";
  } else if (outcome->rc == RC_NO_MEMORY) {
    outcome->error = "out of memory";
  } else if (outcome->rc != RC_OK) {
    outcome->error = "recognition failed";
  }
}

bool RunInOrder(const zishi::Model* model, size_t count, int threads,
                const std::function<void(size_t, zishi::RecogWork*)>& task,
                const std::function<void(size_t)>& emit, std::string* error) {
  LimitHeapArenas(zishi_tools::PoolWorkers(count, threads));
  std::vector<WorkerWork> works(zishi_tools::PoolWorkers(count, threads));
  if (!AllocateWorks(model, &works, error)) return false;
  zishi_tools::RunPool(count, static_cast<int>(works.size()), [&](size_t i, int t) { task(i, &works[t].work); },
                       emit);
  ReleaseWorks(&works);
  return true;
}

size_t OrderedSlots(size_t count, int threads, bool large_items) {
  // Enough that an image many times slower than the rest holds up no
  // worker, and that each worker can read glyph images for about the time
  // a model takes to load (some 5 ms at 20 µs an image in a calm spell; a
  // new process's first touch of the tables' pages can take 20 ms and more
  // on a busy machine) before it waits: with lines of a few hundred bytes,
  // 1024 a worker, at most 8192 (a run of that many glyphs is read whole
  // while the model loads); with lines of some 20 KB (a trace), 512 a
  // worker, at most 4096, so that the lines kept stay within about 80 MB.
  const size_t per_worker = large_items ? 512 : 1024;
  const size_t most = large_items ? 4096 : 8192;
  const size_t wanted = per_worker * static_cast<size_t>(zishi_tools::PoolWorkers(count, threads));
  return std::max<size_t>(1, std::min({std::max<size_t>(256, std::min(wanted, most)), count}));
}

bool RunOrdered(size_t count, int threads, const OrderedStages& stages, std::string* error) {
  const int workers = zishi_tools::PoolWorkers(count, threads);
  LimitHeapArenas(workers);
  const size_t slots = OrderedSlots(count, threads, stages.large_items);
  std::vector<WorkerWork> works(workers);

  // Once the model is there, an item is begun and finished without a lock:
  // next and emitted are counters, and each slot holds the item it last
  // finished.  A thread that waits (a worker for a free slot or for the
  // model, the emitter for the next item) says so first and looks again, so
  // whoever makes the change it waits for sees it and wakes it through the
  // mutex (every flag and slot access sequentially consistent for that).
  // The model's state is guarded by the mutex; ready and failed mirror it.
  enum class Model { kLoading, kReady, kFailed };
  std::mutex mutex;
  std::condition_variable work_wanted;   // a worker waits: for the model, or for a free slot
  std::condition_variable item_done;     // the calling thread waits for the next item
  Model model_state = Model::kLoading;
  // What every item reads, apart from what is written for every item: the
  // counters each on a line of their own, the flags of the model's load
  // (written only while it loads) on another, the waiting on a fourth.
  LineCounter next_line;      // the next item to begin
  LineCounter emitted_line;   // the items emitted so far
  std::atomic<size_t>& next = next_line.value;
  std::atomic<size_t>& emitted = emitted_line.value;
  struct alignas(kCacheLine) {
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
  } load_flags;
  std::atomic<bool>& ready = load_flags.ready;
  std::atomic<bool>& failed = load_flags.failed;
  struct alignas(kCacheLine) {
    std::atomic<int> idle{0};
    std::atomic<size_t> emitter_waiting_for{SIZE_MAX};
  } waiting;
  std::atomic<int>& idle = waiting.idle;
  std::atomic<size_t>& emitter_waiting_for = waiting.emitter_waiting_for;
  FinishedMarks finished(slots);
  SetAsideList set_aside(slots);

  // Only the worker that finished the item the emitter waits for wakes it.
  auto wake_emitter = [&](size_t item) {
    if (emitter_waiting_for.load() != item) return;
    std::lock_guard<std::mutex> lock(mutex);
    item_done.notify_one();
  };
  // Takes the next item when its slot is free (kClaimed); kNone when every
  // item is taken or the model failed; kSetAside when, instead of waiting
  // for a slot, the worker should finish what was set aside (the model is
  // there, and the emitter may be waiting for those very items).  While the
  // model loads, items are taken only within the set-aside budget.
  enum class Claim { kClaimed, kNone, kSetAside };
  auto claim = [&](size_t* item) {
    for (;;) {
      size_t i = next.load();
      if (i >= count) return Claim::kNone;
      const bool loading = !ready.load();
      if (i < emitted.load() + slots && (!loading || set_aside.Bytes() < kMaxSetAsideBytes)) {
        if (next.compare_exchange_weak(i, i + 1)) {
          *item = i;
          return Claim::kClaimed;
        }
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex);
      if (model_state == Model::kFailed) return Claim::kNone;
      if (model_state == Model::kReady && set_aside.Left() > 0) return Claim::kSetAside;
      ++idle;
      const bool still = next.load() == i && i >= emitted.load() + slots;
      const bool over_budget = model_state == Model::kLoading && set_aside.Bytes() >= kMaxSetAsideBytes;
      if (still || over_budget) work_wanted.wait(lock);
      --idle;
    }
  };
  // An item set aside while the model loaded, once it is there.
  auto take_set_aside = [&](size_t* item) { return set_aside.Take(item); };

  auto work_items = [&](int t) {
    zishi_tools::MarkPhase("started", t);
    long finished_here = 0;
    long set_aside_here = 0;
    for (;;) {
      size_t item = 0;
      bool from_slot = ready.load() && take_set_aside(&item);
      const Claim claimed = from_slot ? Claim::kClaimed : claim(&item);
      if (claimed == Claim::kSetAside) continue;
      if (claimed == Claim::kNone) {
        zishi_tools::MarkPhase("no item left", t);
        // Every item is taken; what was set aside may still wait for the
        // model.
        std::unique_lock<std::mutex> lock(mutex);
        ++idle;
        work_wanted.wait(lock, [&] { return model_state != Model::kLoading; });
        --idle;
        if (model_state == Model::kFailed) return;
        lock.unlock();
        if (take_set_aside(&item)) {
          from_slot = true;
        } else {
          zishi_tools::MarkPhase("finished, items", t, finished_here);
          zishi_tools::MarkPhase("set aside, items", t, set_aside_here);
          return;
        }
      }
      const size_t slot = item % slots;
      if (!from_slot) {
        stages.prepare(item, t);
        if (!ready.load()) {
          if (failed.load()) return;
          // The item waits in its slot for the model.  Should the model
          // come just now, this worker takes the item back itself (it looks
          // for what was set aside before it claims anything new).
          set_aside.Add(item, stages.set_aside(item, t, slot));
          ++set_aside_here;
          continue;
        }
      }
      if (finished_here == 0) zishi_tools::MarkPhase("first finish, item", t, static_cast<long>(item));
      stages.finish(item, t, slot, from_slot, &works[t].work);
      ++finished_here;
      finished[slot].store(item);
      wake_emitter(item);
    }
  };

  // A worker of a run that parks waits for the process to end once it is
  // out of the run's state.
  std::atomic<size_t> parked(0);
  const bool park = stages.park_workers;
  auto worker = [&](int t) {
    WorkerOwnFilesAndCredentials();
    work_items(t);
    if (stages.worker_done) stages.worker_done(t);
    if (park) {
      // The last this thread touches of the run: from here on it only
      // waits, for the process's end.
      ++parked;
      for (;;) pause();
    }
  };
  // The calling thread starts every worker itself, then loads: a thread
  // that started the others would hold them all up by its own wait for a
  // core, which on a busy machine was milliseconds.  With no thread
  // started, the calling thread does it all.
  zishi_tools::MarkPhase("workers start");
  std::vector<std::thread> pool = zishi_tools::StartWorkers(workers, worker);
  // All the workers, once they are done: joined, or left waiting when they
  // park.
  auto end_workers = [&] {
    if (park) {
      while (parked.load() < pool.size()) std::this_thread::yield();
      for (std::thread& thread : pool) thread.detach();
      return;
    }
    for (std::thread& thread : pool) thread.join();
  };
  zishi_tools::MarkPhase("model load begins");
  const zishi::Model* model = stages.load();
  zishi_tools::MarkPhase("model loaded");
  const bool loaded = model != nullptr && AllocateWorks(model, &works, error);
  zishi_tools::MarkPhase("recognition tables allocated");
  {
    std::lock_guard<std::mutex> lock(mutex);
    model_state = loaded ? Model::kReady : Model::kFailed;
    ready.store(loaded);
    failed.store(!loaded);
  }
  work_wanted.notify_all();
  if (!loaded) {
    end_workers();
    return false;
  }
  if (pool.empty()) {
    for (size_t i = 0; i < count; ++i) {
      stages.prepare(i, 0);
      stages.finish(i, 0, i % slots, false, &works[0].work);
      stages.emit(i, i % slots);
    }
  } else {
    // What was emitted goes out when the emitter has to wait and has not
    // flushed for kFlushEvery, or when it has waited that long: a reader
    // sees each line within about that time, and a run whose emitter keeps
    // waiting on a worker does not make a write of every line.
    //
    // The emitter waits for a batch: to be woken when the item a batch on
    // from the one it wants is finished (or after kFlushEvery), so that a
    // worker wakes it once a batch rather than for every item (with one
    // worker, every item had cost a wake-up and a switch of threads); when
    // that item is finished before the one it wants, it waits for that one.
    constexpr auto kFlushEvery = std::chrono::milliseconds(10);
    const size_t batch = std::max<size_t>(1, std::min<size_t>(32 * static_cast<size_t>(workers), slots / 2));
    auto last_flush = std::chrono::steady_clock::now();
    bool unflushed = false;
    size_t i = 0;
    while (i < count) {
      while (finished[i % slots].load() != i) {
        const auto now = std::chrono::steady_clock::now();
        if (unflushed && now - last_flush >= kFlushEvery) {
          stages.flush();
          last_flush = now;
          unflushed = false;
          continue;
        }
        size_t target = std::min(i + batch - 1, count - 1);
        if (finished[target % slots].load() == target) target = i;
        std::unique_lock<std::mutex> lock(mutex);
        emitter_waiting_for.store(target);
        if (finished[i % slots].load() != i && finished[target % slots].load() != target) {
          if (unflushed) {
            item_done.wait_until(lock, last_flush + kFlushEvery);
          } else if (target != i) {
            item_done.wait_until(lock, now + kFlushEvery);
          } else {
            item_done.wait(lock);
          }
        }
        emitter_waiting_for.store(SIZE_MAX);
      }
      size_t end = i + 1;
      while (end < count && finished[end % slots].load() == end) ++end;
      if (i == 0) zishi_tools::MarkPhase("first emit, items", -1, static_cast<long>(end));
      for (size_t k = i; k < end; ++k) stages.emit(k, k % slots);
      unflushed = true;
      emitted.store(end);
      i = end;
      if (idle.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        work_wanted.notify_all();
      }
    }
  }
  zishi_tools::MarkPhase("all emitted");
  stages.flush();
  zishi_tools::MarkPhase("flushed");
  end_workers();
  zishi_tools::MarkPhase("workers ended");
  ReleaseWorks(&works);
  zishi_tools::MarkPhase("recognition tables released");
  return true;
}

}  // namespace zishi_cli

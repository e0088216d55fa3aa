#include "outputs/netcdf/writeQueue.h"

#include <utility>

namespace zarn {

WriteQueue::WriteQueue(NcFile& file, const Kind* kinds, const GroupIds* ids, bool compressAhead)
    : file_(file),
      kinds_(kinds),
      ids_(ids),
      compressAhead_(compressAhead),
      worker_([this](Step& s) { compress(s); }, [this](Step& s) { write(s); }, {kSlots, true}) {}

// A step done earlier, with its buffers, or a new one.
WriteQueue::Step WriteQueue::newStep() {
    std::optional<Step> s = worker_.reuse();
    return s ? std::move(*s) : Step();
}

void WriteQueue::call(std::function<void()> c) {
    Step s = newStep();
    s.call = std::move(c);
    worker_.post(std::move(s));
}

void WriteQueue::chunk(uint8_t type, size_t start, size_t count, std::shared_ptr<ColumnSet> columns) {
    const int numVars = kinds_[type].numVars;
    for (int v = 0; v < numVars; ++v) {
        Step s = newStep();
        s.call = nullptr;
        s.type = type;
        s.var = v;
        s.start = start;
        s.count = count;
        s.lastOfChunk = v == numVars - 1;
        s.columns = v == numVars - 1 ? std::move(columns) : columns;
        worker_.post(std::move(s));
    }
}

std::shared_ptr<ColumnSet> WriteQueue::buffers(uint8_t type) {
    {
        std::lock_guard<std::mutex> lock(spareLock_);
        if (!spare_[type].empty()) {
            std::shared_ptr<ColumnSet> cols = std::move(spare_[type].back());
            spare_[type].pop_back();
            return cols;
        }
    }
    const Kind& k = kinds_[type];
    auto cols = std::make_shared<ColumnSet>();
    for (int v = 0; v < k.numVars; ++v)
        (*cols)[static_cast<size_t>(v)].resize(k.chunk * valueSize(ncType(k.vars[v].type)));
    return cols;
}

// The worker's first step, on either thread: the chunk compressed as the
// filter would compress it. Only whole chunks: the library compresses the
// last, partial one of a group filled up to a whole chunk, which is not
// these bytes.
void WriteQueue::compress(Step& s) {
    s.prepared = false;
    if (s.call || !compressAhead_ || file_.gaveUp()) return;
    const Kind& k = kinds_[s.type];
    const NcType type = k.vars[s.var].type;
    if (s.count != k.chunk || type == NcType::string) return;
    const size_t size = valueSize(ncType(type));
    prepareChunk((*s.columns)[static_cast<size_t>(s.var)].data(), s.count * size, size, kDeflateLevel, s.chunk);
    s.prepared = true;
}

// The worker's in-order step: the library's call, given the chunk
// compressed ahead, if any.
void WriteQueue::write(Step& s) {
    if (s.call) {
        std::function<void()> c = std::move(s.call);
        s.call = nullptr;
        c();
        return;
    }
    {
        UsePreparedChunk use(s.prepared ? &s.chunk : nullptr);
        writeColumn(file_, kinds_[s.type], ids_[s.type], s.var, s.start, s.count, (*s.columns)[static_cast<size_t>(s.var)]);
    }
    if (s.lastOfChunk) {
        std::lock_guard<std::mutex> lock(spareLock_);
        spare_[s.type].push_back(std::move(s.columns));
    }
    s.columns.reset();
}

}  // namespace zarn

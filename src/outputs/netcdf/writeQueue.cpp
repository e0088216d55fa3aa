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
    s.number = posted_++;
    worker_.post(std::move(s));
}

void WriteQueue::chunk(uint8_t type, size_t start, size_t count, std::shared_ptr<ColumnSet> columns) {
    const Kind& k = kinds_[type];
    Step s = newStep();
    s.call = nullptr;
    s.type = type;
    s.start = start;
    s.count = count;
    s.columns = std::move(columns);
    s.number = posted_++;
    {
        std::lock_guard<std::mutex> lock(aheadLock_);
        // The tasks taken since they were posted are let go of, so that their
        // steps take them up again with their buffers.
        while (!ahead_.empty() && ahead_.front()->state.load() != Task::waiting) ahead_.pop_front();
    }
    for (size_t i = 0; i < s.tasks.size(); ++i) {
        // Whole chunks are compressed ahead: the library compresses the last,
        // partial one of a group filled up to a whole chunk, which is not
        // these bytes.
        const NcType t = i < static_cast<size_t>(k.numVars) ? k.vars[i].type : NcType::string;
        if (!compressAhead_ || count != k.chunk || t == NcType::string) {
            s.tasks[i].reset();
            continue;
        }
        Task& task = *newTask(s.tasks[i]);
        task.valueSize = valueSize(ncType(t));
        task.columns = s.columns;
        task.data = (*s.columns)[i].data();
        task.bytes = count * task.valueSize;
        task.state = Task::waiting;
        std::lock_guard<std::mutex> lock(aheadLock_);
        ahead_.push_back(s.tasks[i]);
    }
    worker_.post(std::move(s));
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

// A task with the buffers of `kept`, when no other thread holds it any more.
std::shared_ptr<WriteQueue::Task> WriteQueue::newTask(std::shared_ptr<Task>& kept) {
    if (!kept || kept.use_count() != 1) kept = std::make_shared<Task>();
    return kept;
}

// Compresses the oldest task that no thread has taken. False when there
// is none.
bool WriteQueue::compressOneAhead() {
    std::shared_ptr<Task> t;
    {
        std::lock_guard<std::mutex> lock(aheadLock_);
        while (!ahead_.empty() && !t) {
            int state = Task::waiting;
            if (ahead_.front()->state.compare_exchange_strong(state, Task::compressing)) t = ahead_.front();
            ahead_.pop_front();
        }
    }
    if (!t) return false;
    prepareChunk(t->data, t->bytes, t->valueSize, kDeflateLevel, t->chunk);
    t->columns.reset();
    t->state = Task::ready;
    t->state.notify_all();
    return true;
}

// The worker's first step, on either thread: the compression of chunks
// ahead of their library calls. A thread whose step's turn has not come
// yet (the steps before it are still being written) compresses the chunks
// of the steps after it meanwhile, rather than wait idle.
void WriteQueue::compress(Step& s) {
    if (s.call) return;
    while (!file_.gaveUp() && written_.load() < s.number && compressOneAhead()) {
    }
}

// The worker's in-order step: the library's calls, each given the chunk
// compressed ahead. One not yet taken is compressed here; while another
// thread is compressing it, this one compresses others.
void WriteQueue::write(Step& s) {
    if (s.call) {
        std::function<void()> c = std::move(s.call);
        s.call = nullptr;
        c();
        written_.fetch_add(1);
        return;
    }
    const Kind& k = kinds_[s.type];
    for (int v = 0; v < k.numVars; ++v) {
        const auto i = static_cast<size_t>(v);
        const PreparedChunk* ready = nullptr;
        if (Task* t = s.tasks[i].get()) {
            int state = Task::waiting;
            if (t->state.compare_exchange_strong(state, Task::compressing)) {
                prepareChunk(t->data, t->bytes, t->valueSize, kDeflateLevel, t->chunk);
                t->columns.reset();
                t->state = Task::ready;
            }
            while (t->state.load() == Task::compressing)
                if (!compressOneAhead()) t->state.wait(Task::compressing);
            ready = &t->chunk;
        }
        UsePreparedChunk use(ready);
        writeColumn(file_, k, ids_[s.type], v, s.start, s.count, (*s.columns)[i]);
    }
    {
        std::lock_guard<std::mutex> lock(spareLock_);
        spare_[s.type].push_back(std::move(s.columns));
    }
    s.columns.reset();
    written_.fetch_add(1);
}

}  // namespace zarn

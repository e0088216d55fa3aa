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
    s.task.reset();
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
        s.number = posted_++;
        // Whole chunks are compressed ahead: the library compresses the last,
        // partial one of a group filled up to a whole chunk, which is not
        // these bytes.
        const NcType t = kinds_[type].vars[v].type;
        if (compressAhead_ && count == kinds_[type].chunk && t != NcType::string) {
            {
                // The tasks taken since they were posted are let go of, so that
                // their steps take them up again with their buffers.
                std::lock_guard<std::mutex> lock(aheadLock_);
                while (!ahead_.empty() && ahead_.front()->state.load() != Task::waiting) ahead_.pop_front();
            }
            std::shared_ptr<Task> task = newTask(s);
            task->valueSize = valueSize(ncType(t));
            task->columns = s.columns;
            task->data = (*s.columns)[static_cast<size_t>(v)].data();
            task->bytes = count * task->valueSize;
            task->state = Task::waiting;
            std::lock_guard<std::mutex> lock(aheadLock_);
            ahead_.push_back(task);
        } else {
            s.task.reset();
        }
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

// The step's task, with its buffers, when no other thread holds it any more.
std::shared_ptr<WriteQueue::Task> WriteQueue::newTask(Step& s) {
    if (!s.task || s.task.use_count() != 1) s.task = std::make_shared<Task>();
    return s.task;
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
    if (!s.task) return;
    while (!file_.gaveUp() && written_.load() < s.number && compressOneAhead()) {
    }
}

// The worker's in-order step: the library's call, given the chunk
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
    const PreparedChunk* ready = nullptr;
    if (Task* t = s.task.get()) {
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
    {
        UsePreparedChunk use(ready);
        writeColumn(file_, kinds_[s.type], ids_[s.type], s.var, s.start, s.count, (*s.columns)[static_cast<size_t>(s.var)]);
    }
    if (s.lastOfChunk) {
        std::lock_guard<std::mutex> lock(spareLock_);
        spare_[s.type].push_back(std::move(s.columns));
    }
    s.columns.reset();
    written_.fetch_add(1);
}

}  // namespace zarn

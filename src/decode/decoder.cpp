#include "decode/decoder.h"

#include <algorithm>
#include <cstring>

namespace zarn {

Decoder::Decoder(DecodeOptions options) : options_(options) {}

void Decoder::addSink(Sink& sink) {
    sinks_.push_back(&sink);
}

void Decoder::begin(const InputFile& in) {
    in_ = in;
    tb_ = TimeBase{};
    fed_ = 0;
    heldLen_ = 0;
    countOnly_ = true;
    inertialSinks_.clear();
    for (Sink* s : sinks_) {
        s->begin(in_);
        const InertialNeed need = s->inertialNeed();
        if (need == InertialNeed::records) countOnly_ = false;
        if (need != InertialNeed::none) inertialSinks_.push_back(s);
    }
}

void Decoder::beginPart(const std::vector<Sink*>& parts, uint64_t origin, const TimeBase& tb) {
    sinks_ = parts;
    tb_ = tb;
    fed_ = origin;
    heldLen_ = 0;
    countOnly_ = true;
    inertialSinks_.clear();
    for (Sink* s : sinks_) {
        const InertialNeed need = s->inertialNeed();
        if (need == InertialNeed::records) countOnly_ = false;
        if (need != InertialNeed::none) inertialSinks_.push_back(s);
    }
}

void Decoder::finishPart(bool last) {
    if (last && heldLen_ != 0) {
        const CutOff cut{held_[0], fed_ - heldLen_, heldLen_, rcdLen[held_[0]], tb_.hasBase, tb_.base};
        for (Sink* s : sinks_) s->cutOff(cut);
    }
    heldLen_ = 0;
}

bool Decoder::endChunked(uint64_t bytes, int err) {
    fed_ = bytes;
    heldLen_ = 0;
    return end(FileEnd{bytes, err != 0, err}) && err == 0;
}

void Decoder::dispatch(const uint8_t* rec, uint64_t offset) {
    decodeRecord(rec, offset, tb_, options_.epsilon, rec_);
    for (Sink* s : rec_.type == inertialRecord ? inertialSinks_ : sinks_) s->record(rec_);
}

void Decoder::feed(const uint8_t* data, size_t size) {
    if (size == 0) return;  // nothing to add (and `data` may be null)
    const uint64_t origin = fed_;
    fed_ += size;
    if (heldLen_ != 0) {
        // Complete the record begun in an earlier piece.
        const size_t need = rcdLen[held_[0]];
        const size_t take = std::min(need - heldLen_, size);
        // An empty piece may come without bytes (data null): memcpy must
        // not be given it.
        if (take != 0) std::memcpy(held_ + heldLen_, data, take);
        heldLen_ += take;
        data += take;
        size -= take;
        if (heldLen_ < need) return;
        dispatch(held_, origin + take - need);
        heldLen_ = 0;
    }
    const size_t used = decodeSpan(data, size);
    // What is left is the start of a record: held until its rest comes.
    if (size != used) std::memcpy(held_, data + used, size - used);
    heldLen_ = size - used;
}

// Decodes the whole records and unknown bytes at the start of `data`, whose
// first byte is at offset fed_ - size; returns how many bytes they took.
size_t Decoder::decodeSpan(const uint8_t* data, size_t size) {
    const uint64_t origin = fed_ - size;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t type = data[pos];
        if (type >= kNumRecordTypes) {
            const UnknownByte u{type, origin + pos, tb_.hasBase, tb_.base};
            for (Sink* s : sinks_) s->unknown(u);
            ++pos;
            continue;
        }
        if (type == inertialRecord && countOnly_) {
            // No sink wants inertial records decoded: count the whole run at
            // once, without a call per record.
            size_t end = pos;
            while (end + 4 * kInertialRecordLen <= size && data[end] == inertialRecord && data[end + kInertialRecordLen] == inertialRecord &&
                   data[end + 2 * kInertialRecordLen] == inertialRecord && data[end + 3 * kInertialRecordLen] == inertialRecord)
                end += 4 * kInertialRecordLen;
            while (end + kInertialRecordLen <= size && data[end] == inertialRecord) end += kInertialRecordLen;
            if (end != pos) {
                const uint64_t run = (end - pos) / kInertialRecordLen;
                skipSamples(tb_, run);
                for (Sink* s : inertialSinks_) s->inertialRun(run);
                pos = end;
                continue;
            }
        }
        const size_t need = rcdLen[type];
        if (size - pos < need) break;
        dispatch(data + pos, origin + pos);
        pos += need;
    }
    return pos;
}

bool Decoder::finish() {
    if (heldLen_ != 0) {
        const CutOff cut{held_[0], fed_ - heldLen_, heldLen_, rcdLen[held_[0]], tb_.hasBase, tb_.base};
        for (Sink* s : sinks_) s->cutOff(cut);
        heldLen_ = 0;
    }
    return end(FileEnd{fed_, false, 0});
}

bool Decoder::fail(int err) {
    heldLen_ = 0;
    end(FileEnd{fed_, true, err});
    return false;
}

bool Decoder::end(const FileEnd& e) {
    bool ok = true;
    for (Sink* s : sinks_) ok = s->end(in_, e) && ok;
    return ok;
}

void Decoder::openError(const InputFile& in, int err) {
    for (Sink* s : sinks_) s->openError(in, err);
}

}  // namespace zarn

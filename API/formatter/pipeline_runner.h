// The formatter's pipeline runner: a chain of filters over a stream of buffers, run on several threads.
//
// Each buffer travels on a token from the first filter (the source, which makes the buffers) through every
// further filter in order. An ordered filter takes the tokens one at a time in the order the source made
// them; a parallel filter takes up to its max parallel tokens at once, in any order. The thread that calls
// CPipeline::Run works as one of the pipeline threads; the others are made for the run and joined before
// Run returns or throws. A filter reports an error by throwing CFilterException: the runner keeps the first
// one, stops the stream, has every leaving thread call Abort on every filter, and rethrows it from Run.
//
// The runner is a monitor: one mutex and one condition variable guard the stages, the tokens and the
// recorded error. A thread with nothing runnable waits on the condition variable; every completion and the
// first error wake the waiters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ozm::formatter {

// Codes the runner records for exceptions other than CFilterException that leave a filter.
inline constexpr uint32_t PIPELINE_ERR_BAD_ALLOC = 0x80000001u; // std::bad_alloc
inline constexpr uint32_t PIPELINE_ERR_EXCEPTION = 0x80000000u; // anything else

// A buffer travelling on a token. The data storage comes from malloc and is freed with free.
class CBuffer {
public:
    CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    virtual ~CBuffer();

    // Gives the buffer back to its owner's pool; nothing in the base.
    virtual void Release() {}

    // Frees the storage and allocates exactly `bytes` (none for 0). On failure the buffer holds no storage
    // and the answer is false.
    bool Reallocate(uint64_t bytes);
    void FreeData();

    uint8_t* m_pData = nullptr;
    int32_t m_bInUse = 0;     // kept by the owners' pools
    uint64_t m_nCapacity = 0; // bytes of m_pData
};

// The error a filter throws, by value. The runner fills in the thread id, the filter's position in the
// pipeline and the failing token's sequence number when it records it.
struct CFilterException {
    CFilterException() = default;
    explicit CFilterException(uint32_t code, uint64_t detail = 0) : m_nCode(code), m_nDetail(detail) {}

    uint32_t m_nCode = 0;
    uint64_t m_nDetail = 0;
    uint32_t m_nThreadId = 0;
    uint32_t m_nFilterIndex = 0;
    uint32_t m_nTokenSequence = 0;
};

class CFilter {
public:
    // maxParallel below 1 means no limit; an ordered filter runs one token at a time whatever its limit.
    explicit CFilter(int32_t maxParallel = 1, bool ordered = true, CFilter* preFilter = nullptr)
        : m_pPreFilter(preFilter), m_nMaxParallel(maxParallel), m_bOrdered(ordered ? 1 : 0) {}
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;
    virtual ~CFilter();

    // Takes a buffer and returns the buffer for the next filter. The source is called with null and returns
    // null at the end of the stream.
    virtual CBuffer* Process(CBuffer* buffer) = 0;
    // Called after an error by every pipeline thread that leaves, possibly while another thread is still
    // inside Process (which Abort may have to wake); must tolerate repeated calls.
    virtual void Abort() {}

    // Runs the pre-filter first when there is one; its null result ends the chain.
    CBuffer* ProcessChain(CBuffer* buffer);

    CFilter* m_pPreFilter;
    int32_t m_nMaxParallel;
    int32_t m_bOrdered;
};

// Storage that buffers leave behind when their run ends, kept for the next run of the same pipeline so that
// it finds its memory already faulted in. Only blocks of the sizes the current run asked for are kept, and no
// more bytes than its limit; everything else is freed at once. Thread-safe.
class CBufferStore {
public:
    CBufferStore() = default;
    CBufferStore(const CBufferStore&) = delete;
    CBufferStore& operator=(const CBufferStore&) = delete;
    ~CBufferStore();

    // Starts a run whose buffers have one of the two sizes: frees blocks of other sizes and sets the limit.
    void Prepare(uint64_t sizeA, uint64_t sizeB, uint64_t limitBytes);
    // Gives `buffer` storage of exactly `bytes`: a kept block of that size, else a fresh one. False, with no
    // storage in the buffer, when none could be allocated.
    bool Fill(CBuffer& buffer, uint64_t bytes);
    // Takes the buffer's storage (kept, or freed when it does not fit); the buffer holds none afterwards.
    void Keep(CBuffer& buffer);
    // Frees every kept block.
    void Clear();
    uint64_t HeldBytes() const;

private:
    struct CBlock {
        uint8_t* m_pData;
        uint64_t m_nBytes;
    };
    mutable std::mutex m_Lock;
    std::vector<CBlock> m_Blocks;
    uint64_t m_nHeld = 0;
    uint64_t m_nLimit = 0;
    uint64_t m_nSizes[2] = {};
};

// A small number that stands for the calling thread in CFilterException::m_nThreadId; never 0.
uint32_t CurrentThreadId();

class CPipeline {
public:
    CPipeline();
    CPipeline(const CPipeline&) = delete;
    CPipeline& operator=(const CPipeline&) = delete;
    ~CPipeline();

    // Processors of the machine (at least 1); the upload derives its worker count from it.
    uint32_t GetProcessorCount() const { return m_nProcessorCount; }

    // Appends a filter (not owned). The first one added is the source.
    void AddFilter(CFilter* filter);
    // Forgets the filters, the reusable tokens and any recorded error. The filters themselves are untouched.
    void RemoveAllFilters();

    // Runs one stream on `threadCount` threads: the caller and threadCount - 1 workers (as many as can be
    // made). Returns when the stream ended without error; else throws the first recorded CFilterException,
    // always after every worker was joined. A thread count of 0 is refused with std::invalid_argument.
    void Run(uint64_t threadCount);

    // The error the last run recorded, kept until the next run or RemoveAllFilters.
    std::optional<CFilterException> RecordedError() const;

    // Buffer storage kept from one run to the next; freed with the pipeline.
    CBufferStore& Store() { return m_Store; }

private:
    struct CToken {
        size_t m_nStage = 0;
        CBuffer* m_pBuffer = nullptr;
        uint32_t m_nSequence = 0;
    };
    struct CPipelineStage {
        int32_t m_nIndex = 999;
        CFilter* m_pFilter = nullptr;
        uint32_t m_nNextSequence = 0; // ordered stages: the sequence number taken next
        uint32_t m_nSlotCount = 0;    // tokens at once
        uint32_t m_nBusy = 0;         // tokens inside the filter now
    };

    void WorkLoop();
    CToken* PickToken();
    void CompleteToken(CToken* token);
    void RecordError(const CFilterException& error);
    uint32_t ExpectedSequence(CPipelineStage& stage);

    const uint32_t m_nProcessorCount;
    CBufferStore m_Store;

    // Held for a whole run, and by AddFilter and RemoveAllFilters.
    std::mutex m_runMutex;
    // Serialises the calls of CFilter::Abort.
    std::mutex m_abortMutex;

    // The monitor: everything below is guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bRunning = false;
    bool m_bStreamEnd = false;
    uint32_t m_nTokenCounter = 0;
    std::optional<CFilterException> m_error;
    std::vector<CPipelineStage> m_stages;
    std::vector<std::unique_ptr<CToken>> m_tokens; // every token made, for reuse across runs
    std::vector<CToken*> m_ready;                  // waiting for their next stage, preferred first
    std::vector<CToken*> m_free;
    std::vector<uint32_t> m_endedSequences; // tokens on which the source ended the stream
};

} // namespace ozm::formatter

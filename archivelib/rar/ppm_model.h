// PPMd, variant H: predicts a byte from those before it.
//
// A context stands for a string that was seen, and holds a state for each byte that followed it. A byte is
// coded in the longest context that knows it, after an escape from each longer one; bytes that a longer one
// knew are left out of the count. Contexts are made lazily: a state first points into the text, at what
// followed it last time. Every number here is fixed by the format.
#pragma once

#include "archivelib/rar/ppm_heap.h"

namespace NRar {

/// The arithmetic coder, in either direction. For each choice the model calls `Divide` with the sum of the
/// weights, `Picks` with one byte after another and the sum up to and with it, and `Narrow` with the share
/// of the byte that was picked, or else of the escape. `Divide` answers false on impossible input.
template <class T>
concept PpmCoder = requires(T coder, uint8_t byte, uint32_t weight)
{
    bool{coder.Divide(weight)};
    bool{coder.Picks(byte, weight)};
    coder.Narrow(weight, weight);
};

class PpmModel {
public:
    static constexpr unsigned kLowestOrder = 2;
    static constexpr unsigned kHighestOrder = 64;

    void Start(unsigned order, uint32_t memorySize);

    /// Codes one byte and learns from it. After a failure, only `Start` may be called.
    template <PpmCoder Coder>
    std::optional<uint8_t> Code(Coder& coder);

private:
    static constexpr unsigned kByteCount = 256;
    static constexpr uint32_t kBinaryTotal = 1 << 14;

    struct [[gnu::packed, gnu::may_alias]] State
    {
        uint8_t byte;
        uint8_t weight;
        PpmRef successor; ///< A context, a place in the text, or none.
    };

    struct [[gnu::packed, gnu::may_alias]] StateList
    {
        uint16_t total; ///< The weights of the states and of the escape.
        PpmRef states;
    };

    /// One with a single state is called binary: its choice is between that and the escape.
    struct [[gnu::packed, gnu::may_alias]] Context
    {
        uint16_t count;
        union {
            State only;
            StateList list;
        };
        PpmRef suffix; ///< The context without the oldest byte.
    };
    static_assert(sizeof(Context) == PpmHeap::kUnitSize && 2 * sizeof(State) == PpmHeap::kUnitSize);

    /// The running mean of the escape's weight in contexts of one sort.
    struct EscapeEstimate {
        uint16_t sum;
        uint8_t shift;
        uint8_t hitsUntilSlower;

        uint32_t TakeMean();
        void NoteEscape(uint32_t total) { sum = static_cast<uint16_t>(sum + total); }
        void NoteHit();
    };

    enum class Outcome { Found, Escaped, Impossible };

    template <class Coder>
    Outcome CodeInBinary(Coder& coder);
    template <class Coder>
    Outcome CodeInList(Coder& coder);
    template <class Coder>
    Outcome CodeAfterEscape(Coder& coder);

    Context& ContextAt(PpmRef ref) { return heap_.At<Context>(ref); }
    std::span<State> StatesOf(Context& context)
    {
        return context.count == 1 ? std::span(&context.only, 1)
                                  : heap_.ArrayAt<State>(context.list.states, context.count);
    }
    State& StateFor(Context& context, uint8_t byte);

    uint16_t& BinaryOdds(const Context& context);
    EscapeEstimate* EstimateFor(const Context& context);
    void NoteBinaryHit(State& state, uint16_t& odds);
    void NoteBinaryEscape(uint16_t& odds);
    void NoteListHit(std::span<State> states, size_t index);
    void NoteHitAfterEscape(State& state);
    bool EscapeToShorterContext(bool isFirstEscape);

    void Restart();
    void Reward(State& state);
    void HalveWeights();
    void Advance();
    bool Learn();
    void RewardInSuffix();
    PpmRef MakeSuccessors(bool withFound);
    uint8_t FirstWeight(Context& parent, uint8_t byte);
    bool AddState(Context& context, PpmRef successor);

    PpmHeap heap_;
    unsigned order_ = 0;
    unsigned ordersBelowHighest_ = 0;
    PpmRef longest_ = 0; ///< Where the coding of this byte began.
    PpmRef current_ = 0;
    State* found_ = nullptr;

    std::array<bool, kByteCount> excluded_{};
    unsigned excludedCount_ = 0;

    uint8_t previousByte_ = 0;
    bool wasWellPredicted_ = false;
    uint32_t hitRun_ = 0; ///< Signed: it starts below zero.
    uint8_t binaryEscapeWeight_ = 0;
    std::array<std::array<uint16_t, 64>, 128> binaryOdds_{};
    std::array<std::array<EscapeEstimate, 16>, 25> estimates_{};
};

template <PpmCoder Coder>
std::optional<uint8_t> PpmModel::Code(Coder& coder)
{
    Outcome outcome = ContextAt(current_).count == 1 ? CodeInBinary(coder) : CodeInList(coder);
    for (bool isFirst = true; outcome == Outcome::Escaped; isFirst = false)
        outcome = EscapeToShorterContext(isFirst) ? CodeAfterEscape(coder) : Outcome::Impossible;
    if (outcome == Outcome::Impossible)
        return std::nullopt;
    const uint8_t byte = found_->byte;
    Advance();
    return byte;
}

template <class Coder>
PpmModel::Outcome PpmModel::CodeInBinary(Coder& coder)
{
    Context& context = ContextAt(current_);
    uint16_t& odds = BinaryOdds(context);
    if (!coder.Divide(kBinaryTotal))
        return Outcome::Impossible;
    if (coder.Picks(context.only.byte, odds)) {
        coder.Narrow(0, odds);
        NoteBinaryHit(context.only, odds);
        return Outcome::Found;
    }
    coder.Narrow(odds, kBinaryTotal - odds);
    NoteBinaryEscape(odds);
    return Outcome::Escaped;
}

template <class Coder>
PpmModel::Outcome PpmModel::CodeInList(Coder& coder)
{
    Context& context = ContextAt(current_);
    if (!coder.Divide(context.list.total))
        return Outcome::Impossible;
    const std::span<State> states = StatesOf(context);
    uint32_t below = 0;
    for (const State& state : states) {
        if (coder.Picks(state.byte, below + state.weight)) {
            coder.Narrow(below, state.weight);
            NoteListHit(states, static_cast<size_t>(&state - states.data()));
            return Outcome::Found;
        }
        below += state.weight;
    }
    coder.Narrow(below, context.list.total - below);
    return Outcome::Escaped;
}

template <class Coder>
PpmModel::Outcome PpmModel::CodeAfterEscape(Coder& coder)
{
    Context& context = ContextAt(current_);
    const std::span<State> states = StatesOf(context);
    EscapeEstimate* const estimate = EstimateFor(context);
    uint32_t total = estimate ? estimate->TakeMean() : 1;
    for (const State& state : states)
        total += state.weight * !excluded_[state.byte];
    if (!coder.Divide(total))
        return Outcome::Impossible;

    uint32_t below = 0;
    for (State& state : states) {
        const uint32_t weight = state.weight * !excluded_[state.byte];
        if (coder.Picks(state.byte, below + weight)) {
            coder.Narrow(below, weight);
            if (estimate)
                estimate->NoteHit();
            NoteHitAfterEscape(state);
            return Outcome::Found;
        }
        below += weight;
    }
    coder.Narrow(below, total - below);
    if (estimate)
        estimate->NoteEscape(total);
    return Outcome::Escaped;
}

} // namespace NRar

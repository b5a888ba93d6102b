/*
 * Keeps the adaptive tree of contexts: it supplies the odds of bytes and escapes, corrects them
 * after each choice and adds what was learnt. Coding starts at current_, and each escape moves it
 * along the suffix links while excluded_ gathers the bytes already ruled out. A hit leaves found_
 * at the coded state, from which Advance picks or builds the next context. When the heap has no
 * more room, Restart drops the whole tree and coding goes on from a fresh root.
 */
#include "archivelib/rar/ppm_model.h"

#include <utility>

namespace NRar {
namespace {

constexpr uint8_t kHitWeight = 4;
/// A heavier state has the weights of its context halved.
constexpr uint8_t kHeaviest = 124;
constexpr uint8_t kHeaviestBinary = 128;

/// Odds and estimates move by a 128th at the slowest.
constexpr uint8_t kSlowestShift = 7;
constexpr unsigned kLongestCountedRun = 12;

constexpr std::array<uint16_t, 8> kFirstBinaryEscapes{0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
/// The escape's weight in a context that stops being binary, by the sixteenth that its odds were in.
constexpr std::array<uint8_t, 16> kEscapeWeightByOdds{25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

/// The row of estimates for a count of candidates, less one: from the fourth on, each row is one wider.
constexpr auto kEstimateRow = [] {
    std::array<uint8_t, 256> rows{};
    for (unsigned at = 0, row = 0; at < rows.size(); ++row) {
        // Counts 1 to 4 take rows 0 to 3, 5 and 6 share row 4, 7 to 9 share row 5, and 256 falls
        // in row 24, the last of the estimates.
        for (unsigned width = row < 3 ? 1 : row - 2; width > 0 && at < rows.size(); --width)
            rows[at++] = static_cast<uint8_t>(row);
    }
    return rows;
}();

/// Sets letters apart from digits, spaces and most punctuation.
bool IsHigh(uint8_t byte)
{
    return byte >= 0x40;
}

uint16_t OddsStep(uint16_t odds)
{
    // Rounds up from a remainder of 96: odds of 8192 give 64, and odds below 96 give 0, so escapes
    // cannot bring them down to zero.
    return (odds + (1 << (kSlowestShift - 2))) >> kSlowestShift;
}

uint32_t UnitsFor(uint32_t states)
{
    return (states + 1) / 2;
}

uint32_t FirstHitRun(unsigned order)
{
    // Order 6 gives -7, so seven good predictions must follow before the run no longer counts as
    // short.
    return 0 - (std::min(order, kLongestCountedRun) + 1);
}

} // namespace

void PpmModel::Start(unsigned order, uint32_t memorySize)
{
    heap_.Resize(memorySize);
    order_ = order;
    Restart();
}

void PpmModel::Restart()
{
    heap_.Clear();
    ordersBelowHighest_ = order_;
    hitRun_ = FirstHitRun(order_);
    wasWellPredicted_ = false;
    previousByte_ = 0;

    longest_ = current_ = heap_.AllocateContext();
    Context& root = ContextAt(current_);
    // The total is 256 weights of one, and one more for the escape.
    root = {.count = kByteCount, .list = {kByteCount + 1, heap_.Allocate(UnitsFor(kByteCount))}, .suffix = 0};
    for (unsigned byte = 0; byte < kByteCount; ++byte)
        StatesOf(root)[byte] = {static_cast<uint8_t>(byte), 1, 0};

    for (unsigned row = 0; row < binaryOdds_.size(); ++row) {
        for (unsigned column = 0; column < binaryOdds_[row].size(); ++column) {
            const uint16_t escape = kFirstBinaryEscapes[column % kFirstBinaryEscapes.size()];
            // A heavier state starts with a smaller escape: in column 0, row 0 gives 16384 - 15581
            // / 2 = 8594.
            binaryOdds_[row][column] = kBinaryTotal - escape / (row + 2);
        }
    }
    constexpr uint8_t kFirstShift = 3;
    for (unsigned row = 0; row < estimates_.size(); ++row)
        estimates_[row].fill({.sum = static_cast<uint16_t>((5 * row + 10) << kFirstShift),
                              .shift = kFirstShift,
                              .hitsUntilSlower = 4});
}

/// A context knows every byte that a longer one does.
PpmModel::State& PpmModel::StateFor(Context& context, uint8_t byte)
{
    const std::span<State> states = StatesOf(context);
    // The search stops before the last state and takes that one untested, so the byte must be
    // known to the context.
    return *std::find_if(states.begin(), states.end() - 1,
                         [&](const State& state) { return state.byte == byte; });
}

// Estimating escapes.

uint16_t& PpmModel::BinaryOdds(const Context& context)
{
    const unsigned suffixCount = ContextAt(context.suffix).count;
    const unsigned suffixClass = (suffixCount > 1) + (suffixCount > 2) + (suffixCount > 11);
    const bool runIsShort = static_cast<int32_t>(hitRun_) < 0;
    // The parts fill six bits, for 64 columns. A suffix of 5 states, a high byte before, a low one
    // here and a short run, not well predicted, give 4 + 8 + 32 = 44.
    const unsigned column = wasWellPredicted_ | suffixClass << 1 | IsHigh(previousByte_) << 3 |
                            IsHigh(context.only.byte) << 4 | runIsShort << 5;
    return binaryOdds_.at(context.only.weight - 1)[column];
}

/// None for a context that knows every byte.
PpmModel::EscapeEstimate* PpmModel::EstimateFor(const Context& context)
{
    if (context.count == kByteCount)
        return nullptr;
    // At least 1: this context knows all the excluded bytes, and those with no others were
    // skipped.
    const unsigned candidates = context.count - excludedCount_;
    const bool suffixKnowsMore = candidates + context.count < ContextAt(context.suffix).count;
    const bool isLight = context.list.total < 11 * context.count;
    const bool mostAreExcluded = excludedCount_ > candidates;
    const unsigned column =
        suffixKnowsMore | isLight << 1 | mostAreExcluded << 2 | IsHigh(previousByte_) << 3;
    return &estimates_[kEstimateRow.at(candidates - 1)][column];
}

uint32_t PpmModel::EscapeEstimate::TakeMean()
{
    const uint16_t mean = sum >> shift;
    // The mean is taken out here, and NoteEscape puts the whole total back. Sum 160 with shift 3
    // gives mean 20 and leaves 140; an escape at total 50 makes it 190, a mean of 23, while a hit
    // leaves it at 140.
    sum -= mean;
    return std::max<uint32_t>(mean, 1);
}

void PpmModel::EscapeEstimate::NoteHit()
{
    if (shift < kSlowestShift && --hitsUntilSlower == 0) {
        // Doubling the sum as the shift grows keeps the mean but slows its changes. This happens
        // after 4 hits, then after 24, 48 and 96 more.
        sum *= 2;
        hitsUntilSlower = 3 << shift++;
    }
}

// Counting what was coded.

void PpmModel::NoteBinaryHit(State& state, uint16_t& odds)
{
    // Odds of 8192 rise to 8256. They stop at 16352, which leaves the escape 32 shares.
    odds += (kBinaryTotal >> kSlowestShift) - OddsStep(odds);
    // The weight picks the row of odds, so it must not pass 128.
    state.weight += state.weight < kHeaviestBinary;
    found_ = &state;
    wasWellPredicted_ = true;
    ++hitRun_;
}

void PpmModel::NoteBinaryEscape(uint16_t& odds)
{
    odds -= OddsStep(odds);
    // Kept for AddState, which needs it if this context becomes a list. Odds of 8128 lie in
    // sixteenth 7 and give 4.
    binaryEscapeWeight_ = kEscapeWeightByOdds[odds * kEscapeWeightByOdds.size() / kBinaryTotal];
}

void PpmModel::NoteListHit(std::span<State> states, size_t index)
{
    // Measured before Reward changes the weight and the total.
    wasWellPredicted_ = index == 0 && 2 * states[0].weight > ContextAt(current_).list.total;
    hitRun_ += wasWellPredicted_;
    Reward(states[index]);
    if (index > 0) {
        if (states[index].weight <= states[index - 1].weight)
            return;
        // The state moves at most one place forward, and found_ must move with it.
        found_ = &states[index - 1];
        std::swap(states[index], *found_);
    }
    if (found_->weight > kHeaviest)
        HalveWeights();
}

void PpmModel::NoteHitAfterEscape(State& state)
{
    hitRun_ = FirstHitRun(order_);
    Reward(state);
    if (state.weight > kHeaviest)
        HalveWeights();
}

void PpmModel::Reward(State& state)
{
    found_ = &state;
    state.weight += kHitWeight;
    // Raising the total by the same amount leaves the escape's share as it was.
    ContextAt(current_).list.total += kHitWeight;
}

/// Goes on to the next context that knows more bytes; false when there is none.
bool PpmModel::EscapeToShorterContext(bool isFirstEscape)
{
    wasWellPredicted_ = false;
    if (isFirstEscape)
        excluded_ = {};
    for (const State& state : StatesOf(ContextAt(current_)))
        excluded_[state.byte] = true;
    // Not a sum over the escapes: this context knows all the bytes of the longer ones, so its
    // count covers their marks too.
    excludedCount_ = ContextAt(current_).count;
    do {
        // A context with the same count knows just the same bytes, so none could be coded in it.
        // Counts 3, 3, 5 lead from the first straight to the third.
        current_ = ContextAt(current_).suffix;
        ++ordersBelowHighest_;
    } while (current_ && ContextAt(current_).count == excludedCount_);
    return current_ != 0;
}

/// Also sorts the states, the found one first. Only a context of the highest order drops states.
void PpmModel::HalveWeights()
{
    Context& context = ContextAt(current_);
    const std::span<State> states = StatesOf(context);
    std::rotate(states.data(), found_, found_ + 1);

    // What the states leave of the total is the escape's weight; it must be worked out before the
    // front state gets its bonus.
    uint32_t escape = context.list.total;
    for (const State& state : states)
        escape -= state.weight;
    states.front().weight += kHitWeight;

    uint32_t sum = 0;
    uint16_t kept = 0;
    for (size_t index = 0; index < states.size(); ++index) {
        // Below the highest order this rounds up, so a weight of 1 survives and shorter contexts
        // still know all that longer ones do. At the highest order 1 becomes 0, sorts to the back
        // and is cut off by the new count.
        states[index].weight = (states[index].weight + (ordersBelowHighest_ != 0)) / 2;
        sum += states[index].weight;
        kept += states[index].weight != 0;
        for (size_t at = index; at > 0 && states[at].weight > states[at - 1].weight; --at)
            std::swap(states[at], states[at - 1]);
    }
    escape += context.count - kept;

    const uint32_t units = UnitsFor(context.count);
    context.count = kept;
    if (kept == 1) {
        // Copied out first, because the single state shares its bytes with the list's reference,
        // which Free still needs.
        State only = states.front();
        do {
            // The weight is halved as often as the escape: 64 against 5 goes to 32 against 2, then
            // to 16 against 1.
            only.weight -= only.weight / 2;
            escape /= 2;
        } while (escape > 1);
        heap_.Free(context.list.states, units);
        context.only = only;
    } else {
        context.list.states = heap_.Shrink(context.list.states, units, UnitsFor(kept));
        context.list.total = static_cast<uint16_t>(sum + escape - escape / 2);
    }
    found_ = StatesOf(context).data();
}

// Growing the tree.

/// Moves to the context of the next byte.
void PpmModel::Advance()
{
    // Must come before Learn or Restart, since Restart sets this to 0 and that has to stand.
    previousByte_ = found_->byte;
    if (ordersBelowHighest_ == 0 && found_->successor > heap_.TextEnd())
        longest_ = current_ = found_->successor;
    else if (!Learn())
        Restart();
}

/// False when memory ran out.
bool PpmModel::Learn()
{
    RewardInSuffix();
    if (ordersBelowHighest_ == 0) {
        // The found state is left out of the call because its successor is set here, from the
        // answer.
        longest_ = current_ = found_->successor = MakeSuccessors(false);
        return current_ != 0;
    }

    if (!heap_.AddText(found_->byte))
        return false;
    // This is the place where the byte after the found one will be written, so a state pointing
    // here can later read what followed.
    PpmRef successorOfNewStates = heap_.TextEnd();
    PpmRef next = found_->successor;
    // A root state has no successor until its byte is first coded. No longer context exists then,
    // so coding goes on from this one at the same order.
    if (next == 0) {
        found_->successor = heap_.TextEnd();
        next = current_;
    } else {
        if (next <= heap_.TextEnd())
            next = MakeSuccessors(true);
        if (next == 0)
            return false;
        // The next context is one byte longer than this one. If that is the highest order, the
        // states added below point straight to it instead of into the text.
        if (--ordersBelowHighest_ == 0) {
            successorOfNewStates = next;
            if (longest_ != current_)
                heap_.DropLastText();
        }
    }

    // Skipped contexts are on this path as well and learn the byte too; otherwise a longer context
    // could know a byte that its suffix does not.
    for (PpmRef escaped = longest_; escaped != current_; escaped = ContextAt(escaped).suffix) {
        if (!AddState(ContextAt(escaped), successorOfNewStates))
            return false;
    }
    longest_ = current_ = next;
    return true;
}

/// A byte that is still rare here counts a little in the next shorter context too.
void PpmModel::RewardInSuffix()
{
    constexpr uint8_t kReward = 2;
    constexpr uint8_t kHeaviestRewarded = kHeaviest - 10;
    const PpmRef suffixRef = ContextAt(current_).suffix;
    if (found_->weight >= kHeaviest / 4 || suffixRef == 0)
        return;
    Context& suffix = ContextAt(suffixRef);
    if (suffix.count == 1) {
        suffix.only.weight += suffix.only.weight < kHeaviestBinary / 4;
        return;
    }
    State* state = &StateFor(suffix, found_->byte);
    // Moves one place forward at most, on equal weights too, and the pointer follows so that the
    // reward reaches the right state.
    if (state != StatesOf(suffix).data() && state[0].weight >= state[-1].weight) {
        std::swap(state[0], state[-1]);
        --state;
    }
    if (state->weight <= kHeaviestRewarded) {
        state->weight += kReward;
        suffix.list.total += kReward;
    }
}

/// Gives a real context to the found byte's states, in this and the shorter contexts, that still point at
/// the same place in the text. Answers the longest; 0 when memory ran out.
PpmRef PpmModel::MakeSuccessors(bool withFound)
{
    const PpmRef place = found_->successor;
    std::array<State*, kHighestOrder + 1> waiting;
    size_t waitingCount = 0;
    if (withFound)
        waiting[waitingCount++] = found_;

    PpmRef parent = current_;
    while (const PpmRef suffix = ContextAt(parent).suffix) {
        State& state = StateFor(ContextAt(suffix), found_->byte);
        // Another successor means that the context for this string is there already, and it
        // becomes the parent of the new ones.
        if (state.successor != place) {
            parent = state.successor;
            break;
        }
        waiting.at(waitingCount++) = &state;
        parent = suffix;
    }
    if (waitingCount == 0)
        return parent;

    // The text holds the byte that came next last time. It becomes the single state of each new
    // context and points to the place after itself.
    const uint8_t byte = heap_.At<uint8_t>(place);
    const State only{byte, FirstWeight(ContextAt(parent), byte), place + 1};
    // Taken from the back, so the shortest is made first and each child is the suffix of the next.
    while (waitingCount > 0) {
        const PpmRef child = heap_.AllocateContext();
        if (child == 0)
            return 0;
        ContextAt(child) = {.count = 1, .only = only, .suffix = parent};
        parent = waiting[--waitingCount]->successor = child;
    }
    return parent;
}

/// The weight that a byte inherits in a new context.
uint8_t PpmModel::FirstWeight(Context& parent, uint8_t byte)
{
    if (parent.count == 1)
        return parent.only.weight;
    const uint32_t own = StateFor(parent, byte).weight - 1;
    // At least 1, as it is a divisor below. Weight 9 in a total of 40 with 4 states gives own 8
    // and others 28, hence 2; weight 21 gives 20 and 16, hence 3.
    const uint32_t others = std::max(parent.list.total - parent.count - own, 1u);
    return static_cast<uint8_t>(
        1 + (2 * own <= others ? 5 * own > others : (2 * own + 3 * others - 1) / (2 * others)));
}

/// Teaches the found byte to a context that escaped; false when memory ran out.
bool PpmModel::AddState(Context& context, PpmRef successor)
{
    // Reached by an escape, so it has two states or more and its list may be read.
    const Context& source = ContextAt(current_);
    const unsigned count = context.count;
    if (count == 1) {
        const PpmRef states = heap_.Allocate(1);
        if (states == 0)
            return false;
        State& first = heap_.At<State>(states) = context.only;
        first.weight = first.weight < kHeaviest / 4 - 1 ? 2 * first.weight : kHeaviest - kHitWeight;
        context.list = {static_cast<uint16_t>(first.weight + binaryEscapeWeight_ + (source.count > 3)),
                        states};
    } else {
        // An even count fills its last unit: 4 states take up 2 units, and a fifth needs another.
        if (count % 2 == 0)
            context.list.states = heap_.GrowByOne(context.list.states, UnitsFor(count));
        if (context.list.states == 0)
            return false;
        // Goes to the escape: 4 states with a total of 30, against 20 in the source, add 1 + 2.
        context.list.total +=
            (2 * count < source.count) + 2 * (4 * count <= source.count && context.list.total <= 8 * count);
    }

    // The weight follows the byte's share in the context that knew it.
    const uint32_t share = 2 * found_->weight * (context.list.total + 6);
    const uint32_t rest = source.list.total - source.count - (found_->weight - 1) + context.list.total;
    // Answers 1 to 7. Found weight 8, totals 10 here and 60 in a source of 10 states give share
    // 256 and rest 53, hence 3.
    const uint8_t weight = share < 6 * rest
                               ? 1 + (share > rest) + (share >= 4 * rest)
                               : 4 + (share >= 9 * rest) + (share >= 12 * rest) + (share >= 15 * rest);
    context.list.total += std::max<uint8_t>(weight, 3);
    // Must come before StatesOf, whose span takes its length from the count and so ends at the new
    // slot.
    ++context.count;
    StatesOf(context).back() = {found_->byte, weight, successor};
    return true;
}

} // namespace NRar

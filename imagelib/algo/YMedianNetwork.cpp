// Median networks: Batcher's odd-even merges of sorted lists, cut down to what
// the median needs.
//
// While the comparators are laid down, the builder follows which values are
// known to be ordered (a transitively closed relation over the wires). A value
// known to lie at or above k + 1 others (k the median's rank) may be replaced
// by +inf without changing the value of rank k, and one at or below n - k
// others by -inf; comparators with such a constant then only move wires and
// vanish, as do comparators whose order is already known. A backward pass
// keeps what the median depends on, and turns a comparator one of whose
// results is unused into a single MIN or MAX.
#include "YMedianNetwork_p.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <halvren/YException.h>

namespace halvren::imglib::detail {

namespace {

class Builder {
public:
    struct Raw {
        int a, b, lo, hi;
    };

    // wires inputs carrying values 0 .. wires - 1; rank < 0 keeps every value.
    Builder(int wires, int rank)
        : _n(wires),
          _rank(rank),
          _le(std::size_t(wires) * wires, 0),
          _below(wires, 0),
          _above(wires, 0),
          _state(wires, 0),
          _value(wires) {
        for (int w = 0; w < wires; ++w) _value[w] = w;
        _values = wires;
    }

    // Wires of a known ascending run: each lies at or below the later ones.
    void knownSorted(const std::vector<int>& run) {
        for (std::size_t i = 0; i < run.size(); ++i)
            for (std::size_t j = i + 1; j < run.size(); ++j) _set(run[i], run[j], 1);
        _prune();
    }

    // The minimum to wire a, the maximum to wire b.
    void compare(int a, int b) {
        if (_state[a] != 0 || _state[b] != 0) {
            // -inf < any value < +inf: the comparator only moves a constant.
            if (_state[a] > _state[b]) _swap(a, b);
            return;
        }
        if (_le[_at(a, b)]) return;
        if (_le[_at(b, a)]) {
            _swap(a, b);
            return;
        }
        for (int x = 0; x < _n; ++x) {
            if (x == a || x == b) continue;
            const bool xa = _le[_at(x, a)], xb = _le[_at(x, b)], ax = _le[_at(a, x)], bx = _le[_at(b, x)];
            _set(x, a, xa && xb);
            _set(a, x, ax || bx);
            _set(x, b, xa || xb);
            _set(b, x, ax && bx);
        }
        _set(a, b, 1);
        _set(b, a, 0);
        _ops.push_back({_value[a], _value[b], _values, _values + 1});
        _value[a] = _values++;
        _value[b] = _values++;
        _prune();
    }

    // Merges two ascending lists of wires into one (returned in ascending
    // order): Batcher's odd-even merge, for any lengths.
    std::vector<int> merge(const std::vector<int>& x, const std::vector<int>& y) {
        if (x.empty()) return y;
        if (y.empty()) return x;
        if (x.size() == 1 && y.size() == 1) {
            compare(x[0], y[0]);
            return {x[0], y[0]};
        }
        std::vector<int> xo, xe, yo, ye;
        for (std::size_t i = 0; i < x.size(); ++i) (i % 2 ? xe : xo).push_back(x[i]);
        for (std::size_t i = 0; i < y.size(); ++i) (i % 2 ? ye : yo).push_back(y[i]);
        const std::vector<int> v = merge(xo, yo), w = merge(xe, ye);
        std::vector<int> out{v[0]};
        std::size_t i = 0;
        for (; i < w.size() && i + 1 < v.size(); ++i) {
            compare(w[i], v[i + 1]);
            out.push_back(w[i]);
            out.push_back(v[i + 1]);
        }
        for (std::size_t j = i + 1; j < v.size(); ++j) out.push_back(v[j]);
        for (; i < w.size(); ++i) out.push_back(w[i]);
        return out;
    }

    std::vector<int> sort(const std::vector<int>& wires) {
        if (wires.size() <= 1) return wires;
        const auto mid = wires.begin() + std::ptrdiff_t(wires.size() / 2);
        return merge(sort({wires.begin(), mid}), sort({mid, wires.end()}));
    }

    bool live(int wire) const { return _state[wire] == 0; }
    int value(int wire) const { return _value[wire]; }
    int values() const { return _values; }
    const std::vector<Raw>& ops() const { return _ops; }

private:
    std::size_t _at(int x, int y) const { return std::size_t(x) * _n + y; }

    void _set(int x, int y, std::uint8_t v) {
        std::uint8_t& e = _le[_at(x, y)];
        if (e == v) return;
        e = v;
        const int d = v ? 1 : -1;
        _below[y] += d;
        _above[x] += d;
    }

    void _swap(int a, int b) {
        std::swap(_value[a], _value[b]);
        std::swap(_state[a], _state[b]);
        std::swap(_below[a], _below[b]);
        std::swap(_above[a], _above[b]);
        for (int x = 0; x < _n; ++x) std::swap(_le[_at(a, x)], _le[_at(b, x)]);
        for (int x = 0; x < _n; ++x) std::swap(_le[_at(x, a)], _le[_at(x, b)]);
    }

    // Replaces by constants the values that cannot be the one of rank _rank,
    // until no more can be.
    void _prune() {
        if (_rank < 0) return;
        for (bool changed = true; changed;) {
            changed = false;
            for (int w = 0; w < _n; ++w) {
                if (_state[w] != 0) continue;
                int s = 0;
                if (_below[w] >= _rank + 1)
                    s = 1;
                else if (_above[w] >= _n - _rank)
                    s = -1;
                if (s == 0) continue;
                _state[w] = s;
                for (int x = 0; x < _n; ++x) {
                    if (x == w) continue;
                    const bool keep = _state[x] != s;
                    // +inf lies above every other value, -inf below.
                    _set(x, w, s > 0 && keep);
                    _set(w, x, s < 0 && keep);
                }
                changed = true;
            }
        }
    }

    int _n, _rank;
    std::vector<std::uint8_t> _le;  // _le[x * n + y]: the value on x lies at or below the one on y
    std::vector<int> _below, _above, _state, _value;
    int _values;
    std::vector<Raw> _ops;
};

// The operations that the wanted values depend on, their scratch arrays
// numbered so that an operation never writes to one of its operands and
// arrays are reused once their value is dead. wanted holds value numbers and
// becomes their operand numbers.
YNetStage finish(int inputs, int values, const std::vector<Builder::Raw>& raw,
                 std::vector<std::uint16_t>& wanted) {
    std::vector<std::uint8_t> need(values, 0);
    for (const auto w : wanted) need[w] = 1;
    std::vector<std::pair<Builder::Raw, YNetOp::Kind>> kept;
    for (auto it = raw.rbegin(); it != raw.rend(); ++it) {
        const bool lo = need[it->lo], hi = need[it->hi];
        if (!lo && !hi) continue;
        kept.push_back({*it, lo && hi ? YNetOp::BOTH : lo ? YNetOp::MIN : YNetOp::MAX});
        need[it->a] = need[it->b] = 1;
    }
    std::reverse(kept.begin(), kept.end());

    constexpr int kForever = 1 << 30;
    std::vector<int> lastUse(values, -1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        lastUse[kept[i].first.a] = int(i);
        lastUse[kept[i].first.b] = int(i);
    }
    for (const auto w : wanted) lastUse[w] = kForever;

    YNetStage stage;
    stage.inputs = static_cast<std::uint16_t>(inputs);
    std::vector<int> slot(values, -1), free;
    for (int v = 0; v < inputs; ++v) slot[v] = v;
    const auto take = [&](int v) {
        int s;
        if (!free.empty()) {
            s = free.back();
            free.pop_back();
        } else {
            s = stage.scratch++;
        }
        slot[v] = inputs + s;
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [r, kind] = kept[i];
        if (kind != YNetOp::MAX) take(r.lo);
        if (kind != YNetOp::MIN) take(r.hi);
        for (const int v : {r.a, r.b})
            if (v >= inputs && lastUse[v] == int(i)) free.push_back(slot[v] - inputs);
        const auto num = [&](int v) { return static_cast<std::uint16_t>(std::max(slot[v], 0)); };
        stage.ops.push_back({kind, num(r.a), num(r.b), num(r.lo), num(r.hi)});
    }
    for (auto& w : wanted) w = static_cast<std::uint16_t>(slot[w]);
    return stage;
}

std::unique_ptr<YMedianNetwork> build(int m, int n) {
    auto net = std::make_unique<YMedianNetwork>();
    net->m = m;
    net->n = n;
    const int total = m * n;

    // The window: columns known sorted, merged pairwise until one list is left.
    Builder window(total, total / 2);
    std::vector<std::vector<int>> lists(m);
    for (int c = 0; c < m; ++c) {
        for (int r = 0; r < n; ++r) lists[c].push_back(c * n + r);
        window.knownSorted(lists[c]);
    }
    while (lists.size() > 1) {
        std::vector<std::vector<int>> next;
        for (std::size_t i = 0; i + 1 < lists.size(); i += 2)
            next.push_back(window.merge(lists[i], lists[i + 1]));
        if (lists.size() % 2) next.push_back(lists.back());
        lists = std::move(next);
    }
    const int target = lists[0][total / 2];
    if (!window.live(target)) throw YRuntimeException("Median network lost its median");
    std::vector<std::uint16_t> wanted{static_cast<std::uint16_t>(window.value(target))};
    net->window = finish(total, window.values(), window.ops(), wanted);
    net->median = wanted[0];

    // The columns: the ranks the window stage reads.
    std::vector<std::uint8_t> rankUsed(n, 0);
    const auto use = [&](int operand) {
        if (operand < total) rankUsed[operand % n] = 1;
    };
    for (const auto& op : net->window.ops) use(op.a), use(op.b);
    use(net->median);
    Builder columns(n, -1);
    std::vector<int> rows(n);
    for (int r = 0; r < n; ++r) rows[r] = r;
    const std::vector<int> sorted = columns.sort(rows);
    std::vector<std::uint16_t> ranks;
    for (int r = 0; r < n; ++r)
        if (rankUsed[r]) ranks.push_back(static_cast<std::uint16_t>(columns.value(sorted[r])));
    net->columns = finish(n, columns.values(), columns.ops(), ranks);
    net->column.assign(n, 0);
    for (int r = 0, i = 0; r < n; ++r)
        if (rankUsed[r]) net->column[r] = ranks[i++];
    return net;
}

}  // namespace

const YMedianNetwork& medianNetwork(int m, int n) {
    if (m < 1 || n < 1 || m % 2 == 0 || n % 2 == 0 || m * n > kMaxNetworkWindow)
        throw YBadParameterException("No median network for a " + std::to_string(m) + " x " +
                                     std::to_string(n) + " window");
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::unique_ptr<YMedianNetwork>> cache;
    std::lock_guard lock(mutex);
    auto& entry = cache[{m, n}];
    if (!entry) entry = build(m, n);
    return *entry;
}

}  // namespace halvren::imglib::detail

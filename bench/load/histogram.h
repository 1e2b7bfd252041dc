// A latency histogram in microseconds with about 1.5% resolution at every
// scale: 64 linear buckets per power of two.  Merging and percentiles are
// cheap enough to keep one per generator thread and merge after each step.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace karven::load {

class Histogram {
public:
    void add(std::uint64_t us)
    {
        ++buckets_[index(us)];
        ++count_;
    }
    void merge(const Histogram &o)
    {
        for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += o.buckets_[i];
        count_ += o.count_;
    }
    std::uint64_t count() const { return count_; }
    // The value below which a fraction p of the samples lie (0 when empty).
    std::uint64_t percentile(double p) const
    {
        if (count_ == 0) return 0;
        const auto rank = static_cast<std::uint64_t>(p * static_cast<double>(count_ - 1));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            seen += buckets_[i];
            if (seen > rank) return upper(i);
        }
        return upper(buckets_.size() - 1);
    }

private:
    static constexpr int sub_bits = 6;
    static constexpr std::uint64_t sub = 1u << sub_bits;
    static constexpr std::size_t groups = 40;

    static std::size_t index(std::uint64_t v)
    {
        if (v < sub) return static_cast<std::size_t>(v);
        const int e = 63 - std::countl_zero(v);  // v in [2^e, 2^(e+1))
        const int shift = e - sub_bits;
        const std::size_t group = static_cast<std::size_t>(shift + 1);
        if (group >= groups) return groups * sub - 1;
        return group * sub + static_cast<std::size_t>((v >> shift) - sub);
    }
    static std::uint64_t upper(std::size_t i)
    {
        if (i < sub) return i;
        const std::size_t group = i / sub;
        const int shift = static_cast<int>(group) - 1;
        return ((sub + i % sub + 1) << shift) - 1;
    }

    std::array<std::uint64_t, groups * sub> buckets_{};
    std::uint64_t count_ = 0;
};

}  // namespace karven::load

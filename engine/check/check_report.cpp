// The pre-flight check's report for people: the findings of the records' own values gathered
// into one line for each element and code, with the worst example.
#include <string>

#include "check_detail.hpp"

namespace labelgen::check_detail {

void RecordGatherer::add(const Finding& f, std::string_view topic, double weight) {
    const auto [it, fresh] = index_.emplace(gathering_key(f, topic), groups_.size());
    if (fresh) {
        Group g;
        g.worst = f;
        g.weight = weight;
        g.weighed = weight != 0.0;
        g.records = f.records;
        g.lines = f.lines;
        groups_.push_back(std::move(g));
        return;
    }
    Group& g = groups_[it->second];
    if (f.message != g.worst.message) g.same_message = false;
    if (f.value != g.worst.value) g.same_value = false;
    g.records += f.records;
    for (std::size_t line : f.lines) {
        if (g.lines.size() < MAX_LISTED_LINES) g.lines.push_back(line);
    }
    if (weight != 0.0) g.weighed = true;
    if (weight > g.weight) {
        g.worst = f;
        g.weight = weight;
    }
}

void RecordGatherer::flush(const Emit& emit) {
    for (Group& g : groups_) {
        Finding f = std::move(g.worst);
        if (g.records > 1) {
            if (!g.same_message) {
                // The example's own line, as the rest of the line names it.
                f.message = "on " + std::to_string(g.records) + " labels; " +
                            (g.weighed ? "the worst" : "the first") + ", line " +
                            std::to_string(f.line) + ": " + f.message;
            } else if (!g.same_value) {
                f.value.reset();
            }
            f.records = g.records;
            f.lines = std::move(g.lines);
            f.line = f.lines.empty() ? 0 : f.lines.front();
        }
        emit(f);
    }
    groups_.clear();
    index_.clear();
}

}  // namespace labelgen::check_detail

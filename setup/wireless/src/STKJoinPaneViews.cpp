/*
 * Keeps one process-wide STKJoinPaneViews value, replaced whole by the setter and read by
 * reference.
 */
#include <airjoin/STKJoinPaneViews.h>

namespace {
STKJoinPaneViews& Views() {
    static STKJoinPaneViews views;
    return views;
}
} // namespace

void STKSetJoinPaneViews(const STKJoinPaneViews& views) {
    Views() = views;
}

const STKJoinPaneViews& STKGetJoinPaneViews() {
    return Views();
}

#pragma once

namespace ostrel::test {

// A round trip through this thread's event queue, `turns` times over: returns
// once every event and queued call posted before it has been delivered, and
// chains of up to `turns` queued hops started by them. In-process fakes answer
// through the event loop, so a negative check ("nothing more arrives") needs
// this rather than a sleep. Timers that are due later are not waited for.
void flushQueued(int turns = 3);

} // namespace ostrel::test

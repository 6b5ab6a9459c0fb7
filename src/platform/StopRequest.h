#pragma once
// A request to end the command in progress at its next safe point: the exchange
// with the drive that is under way ends or times out, no new request is sent, the
// waits give up and a package extraction stops between members. brisel-cli sets
// it from its signal handler; the core only reads it.

// Async-signal-safe. reason is positive (a signal number, say); the first one is kept.
void RequestStop(int reason) noexcept;
bool IsStopRequested() noexcept;
// The reason given to the first RequestStop, 0 when none was made.
int GetStopReason() noexcept;
// Forgets the request (tests run one command after another in one process).
void ClearStopRequest() noexcept;

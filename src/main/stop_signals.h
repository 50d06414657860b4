#pragma once
// How the process answers the signals that a user or the system sends it.
// Ctrl+C (SIGINT), SIGTERM and SIGHUP (the terminal went away) take the stop
// road of a session: run control is told, the bot thread stops at its next
// checkpoint, held keys and buttons are let go and the run log is kept whole.
// A second signal of the same kind before the handlers are installed again
// lets go of the held keys and buttons at once and ends the process the
// system's way. SIGPIPE is ignored: a closed or broken console costs only
// the console's copy of the text, never the process.

namespace coinwick {

class RunControl;

// Installs (again) the handlers; they tell `control`, which must outlive
// the process's use of them. Signals that arrived before are forgotten by
// stop_signal_fd, not by run control or termination_requested.
void catch_stop_signals(RunControl& control);

// A descriptor that turns readable when a stop signal arrives after the
// latest catch_stop_signals, for the waits that are no checkpoints (the
// closing prompt): whichever thread the system hands the signal to, the
// waiting thread wakes. -1 before catch_stop_signals.
int stop_signal_fd();

// A SIGTERM or SIGHUP has arrived: the system, not the user at the console,
// wants the process to end, so nothing may wait for the user any more.
bool termination_requested();

// Ignores SIGPIPE: writing to a closed pipe then fails with an error that
// the writers ignore.
void ignore_broken_pipes();

}  // namespace coinwick

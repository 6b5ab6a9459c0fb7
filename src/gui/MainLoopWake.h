#pragma once
// Interrupts the main loop's wait for events from any thread without queueing work
// for it, so a byte arriving costs no idle processing.

void WakeMainLoop();

#pragma once

// The commands without window and their console on Windows.
//
// There the program is a window application, so it starts without a console
// and what it prints goes nowhere. prepararConsole() attaches it to the
// console of whoever started it (a command prompt, a scheduled task's),
// reopens on it the standard streams that are not already redirected to a
// file or a pipe, and switches that console to UTF-8 until the program ends.
// Elsewhere it does nothing. Call it before the first output.
void prepararConsole();

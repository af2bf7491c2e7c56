// The critical-error handler of the file routines (installed at start-up): the message
// "错误 : <text> 在驱动器 <d>:" (" 设备错误   " for a device), and the question
// "A)中断, R)重试, I)忽略". R repeats the call, I lets it fail with its error (a failed write
// still fails), A and the end of input make it fail and end the command: through the
// failing routine's own fatal error, or, when its caller goes on, at the next file
// operation with the error of the operation (exit status 2, 5 for a write). Nothing is asked while the quiet flag (host_critical_quiet) is set or
// the fatal path runs.
#pragma once
#include <string>

// Returns HOST_CRITICAL_RETRY, HOST_CRITICAL_FAIL or HOST_CRITICAL_ABORT.
int critical_error_handler(int code, char drive, bool device, char op);
std::string critical_error_message(int code, char drive, bool device);
void install_critical_error_handler();

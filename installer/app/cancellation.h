#pragma once
// The installation's cancel request: set when the window closes during an installation, read
// by every transfer and by the extraction, which stop early.
namespace installer {

void requestCancel();
void clearCancel();
bool cancelRequested();

}  // namespace installer

// The installer program.
#include "installer/app/installer_main.h"

int main() { return installer::WinMain(); }

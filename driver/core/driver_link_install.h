// Lets the parameter model reach the driver's registry settings, INI files and device texts.
#pragma once

void InstallDriverLink();

// Small file helpers the node's classes share.
#pragma once

#include "platform/base/WinTypes.h"

// Makes every missing folder above a file (the path is expanded first).
void CreateFoldersOf(const WCHAR* filePath);

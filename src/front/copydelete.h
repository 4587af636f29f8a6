// Copying and deleting the marked units.
#pragma once

void CopyMarkedUnits();
void DeleteMarkedUnits();

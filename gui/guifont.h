#pragma once
#include <QFont>

// Weights as the preferences and the shell's own texts give them: 50 normal, 63 demibold,
// 75 bold, on a scale of 0 to 99.
void set_legacy_weight(QFont &font, int weight);
int legacy_weight(const QFont &font);

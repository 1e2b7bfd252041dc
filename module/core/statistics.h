// The statistics snapshot of KARVEN2.DAT.
#pragma once

// Reads "old", "ol2" and "ol3" of KARVEN2.DAT into the snapshot buffers.
void load_statistics();

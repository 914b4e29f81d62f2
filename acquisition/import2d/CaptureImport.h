#pragma once
// What every capture import does around its own work: the folders of a capture, the patient of a chart number,
// the store folder, the UIDs, the image row and the patient update, the panels of the view, the progress bar, the
// log lines, and the copy of a stored image sent to a storage node.
#include <QString>

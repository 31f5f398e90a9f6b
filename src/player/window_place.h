// Where a tool window of the player opens: beside the player where the screen has room (else below it,
// else over it), so that the picture stays in view. GUI thread.
#pragma once

class QWidget;

void PlaceBesideOwner(QWidget& window, const QWidget* pOwner);

#pragma once
// Registers the factory through which the main view makes the viewer's and the browser's panels.
void RegisterProgramPanels();

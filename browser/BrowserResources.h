#pragma once
// The browser's pictures (":/tz/browser/..."): list icons, image-menu pictures, tab faces. Call before the first use;
// later calls do nothing.
void InitBrowserResources();

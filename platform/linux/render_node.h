#pragma once

namespace orlune {

// Whether this machine offers a graphics card that this user may draw with: a DRM render node
// (/dev/dri/renderD*) that opens for reading and writing and whose kernel driver is a real
// device's, not a virtual one that renders nothing (vgem, vkms). Without one, GL is the
// processor's own (llvmpipe, softpipe) and compositing through it costs more than it saves.
bool hasHardwareRenderNode();

}  // namespace orlune

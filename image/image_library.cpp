// The image tools: composes and reads back flash images on the host.

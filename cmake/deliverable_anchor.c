/* A target made only of other archives, or a folder not yet filled, still needs one source. */
typedef int ko_deliverable_anchor;

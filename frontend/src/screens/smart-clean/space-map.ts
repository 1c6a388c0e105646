// The picture of the space: the folder sizes the scan measured, with the
// findings placed in them and coloured by kind, laid out as a treemap.

import { hierarchy, treemap, treemapSquarify } from "d3-hierarchy";
import type { Finding, FolderSize } from "../../lib/types";
import { type Kind, kindOf } from "./review";

export interface MapNode {
  /** Folder or file name; the full path for a scanned place. */
  name: string;
  /** Full path; empty for an "other" block. */
  path: string;
  bytes: number;
  /** Kind of the finding this block is or lies in; null for everything else. */
  kind: Kind | null;
  /** The rest of a folder: its own files and the sub-folders too small to show. */
  other: boolean;
  children: MapNode[];
}

const join = (base: string, name: string) => (base.endsWith("/") ? base + name : `${base}/${name}`);
const within = (path: string, base: string) => path === base || path.startsWith(base.endsWith("/") ? base : `${base}/`);

function fromSizes(f: FolderSize, path: string): MapNode {
  return {
    name: f.name,
    path,
    bytes: f.bytes,
    kind: null,
    other: false,
    children: (f.children ?? []).map((c) => fromSizes(c, join(path, c.name))),
  };
}

function paint(node: MapNode, kind: Kind) {
  node.kind = kind;
  for (const c of node.children) paint(c, kind);
}

/** The deepest folder of the tree holding `path`, or null. */
function holder(nodes: readonly MapNode[], path: string): MapNode | null {
  for (const n of nodes) {
    if (n.other || !within(path, n.path)) continue;
    return holder(n.children, path) ?? n;
  }
  return null;
}

/**
 * The tree to draw: one node per scanned place (a place inside another is
 * already counted there and left out), each finding coloured where it lies —
 * a folder of the tree that is the finding, or a block of its own inside the
 * deepest folder holding it — and each folder's remainder as one "other" block.
 */
export function buildSpaceMap(folderSizes: readonly FolderSize[] | undefined, findings: readonly Finding[]): MapNode[] {
  const places = (folderSizes ?? []).filter((f) => f.bytes > 0);
  const roots = places
    .filter((f, i) => !places.some((g, j) => j !== i && g.name !== f.name && within(f.name, g.name)))
    .filter((f, i, all) => all.findIndex((g) => g.name === f.name) === i)
    .map((f) => fromSizes(f, f.name));
  const sorted = [...findings].sort((a, b) => b.expectedBytes - a.expectedBytes);
  for (const finding of sorted) {
    const at = holder(roots, finding.path);
    if (!at || at.kind) continue;
    if (at.path === finding.path) {
      paint(at, kindOf(finding));
      continue;
    }
    const room = at.bytes - at.children.reduce((n, c) => n + c.bytes, 0);
    const bytes = Math.min(finding.expectedBytes, room);
    if (bytes <= 0) continue;
    const name = finding.path.slice(finding.path.lastIndexOf("/") + 1) || finding.name;
    at.children.push({ name, path: finding.path, bytes, kind: kindOf(finding), other: false, children: [] });
  }
  const addOther = (node: MapNode) => {
    if (node.children.length === 0) return;
    node.children.forEach(addOther);
    const rest = node.bytes - node.children.reduce((n, c) => n + c.bytes, 0);
    if (rest > 0) node.children.push({ name: "", path: "", bytes: rest, kind: node.kind, other: true, children: [] });
  };
  roots.forEach(addOther);
  return roots;
}

export interface Block {
  node: MapNode;
  depth: number;
  /** Position and size in percent of the map. */
  x: number;
  y: number;
  w: number;
  h: number;
  leaf: boolean;
}

/** Laid-out blocks in a width × height box, parents before children; blocks too small to see are left out. */
export function layoutSpaceMap(roots: readonly MapNode[], width: number, height: number, minSide = 6): Block[] {
  if (roots.length === 0) return [];
  const top: MapNode = { name: "", path: "", bytes: 0, kind: null, other: false, children: [...roots] };
  const tree = hierarchy(top, (n) => n.children).sum((n) => (n.children.length === 0 ? n.bytes : 0));
  if (!tree.value) return [];
  treemap<MapNode>()
    .tile(treemapSquarify)
    .size([width, height])
    .paddingOuter(2)
    .paddingTop((n) => (n.depth === 0 ? 0 : 16))
    .paddingInner(1)
    .round(false)(tree);
  const blocks: Block[] = [];
  for (const n of tree.descendants()) {
    if (n.depth === 0) continue;
    const r = n as typeof n & { x0: number; y0: number; x1: number; y1: number };
    if (r.x1 - r.x0 < minSide || r.y1 - r.y0 < minSide) continue;
    blocks.push({
      node: n.data,
      depth: n.depth,
      x: (r.x0 / width) * 100,
      y: (r.y0 / height) * 100,
      w: ((r.x1 - r.x0) / width) * 100,
      h: ((r.y1 - r.y0) / height) * 100,
      leaf: !n.children,
    });
  }
  return blocks;
}

/** The largest folders of the map (not the "other" blocks), for the text alternative. */
export function largestFolders(roots: readonly MapNode[], count: number): MapNode[] {
  const all: MapNode[] = [];
  const walk = (n: MapNode) => {
    if (!n.other) all.push(n);
    n.children.forEach(walk);
  };
  roots.forEach(walk);
  return all.sort((a, b) => b.bytes - a.bytes).slice(0, count);
}

// Runs once before the workers start: an empty folder for this run's screenshots.
import { mkdir, rm } from "node:fs/promises";
import { ARTIFACTS } from "./fixtures.mjs";

export default async function globalSetup() {
  await rm(ARTIFACTS, { recursive: true, force: true });
  await mkdir(ARTIFACTS, { recursive: true });
}

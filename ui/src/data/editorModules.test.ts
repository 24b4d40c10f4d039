import { describe, expect, it } from 'vitest';
import { editorModules, findEditorModule, searchEditorModules } from './editorModules';

describe('editor modules', () => {
  it.each([
    ['7d0', ['APIM']],
    ['door', ['DDM', 'PDM', 'DDM', 'PDM']],
    ['DOOR MODULE', ['DDM', 'PDM', 'DDM', 'PDM']],
    ['72', ['726', '720', '727', '724', '72F', '72E'].map((id) => findEditorModule(id)!.name)],
    ['tyre', ['TPMS']],
    ['tire', ['TPMS']],
    ['nothing like it', []],
  ])('searching %j finds %j', (text, names) => {
    expect(searchEditorModules(text).map((m) => m.name)).toEqual(names);
  });

  it('lists every module of the table for an empty search', () => {
    expect(searchEditorModules('  ')).toHaveLength(29);
    expect(new Set(editorModules.map((m) => m.id)).size).toBe(29);
  });
});

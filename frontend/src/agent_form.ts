// What the agent dialog offers: the model names with the current one first,
// and the skills, chosen ones the workspace lacks included, in Chinese order.

import type { ModelListItem, SkillMetaItem } from './bridge';

export const MISSING_SKILL = '当前 skills 目录中未找到该技能，保留勾选可继续写回配置。';

export function modelChoices(models: ModelListItem[], current: string): string[] {
  const names: string[] = [];
  for (const m of models) {
    const n = m.model_name.trim();
    if (n && !names.includes(n)) names.push(n);
  }
  const c = current.trim();
  if (c && !names.includes(c)) names.unshift(c);
  return names;
}

export function cleanSkills(skills: string[]): string[] {
  const out: string[] = [];
  for (const s of skills) {
    const t = s.trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export interface SkillChoice {
  id: string;
  name: string;
  description: string;
  missing: boolean;
}

export function skillChoices(list: SkillMetaItem[], chosen: string[]): SkillChoice[] {
  const out: SkillChoice[] = list.map((s) => ({ id: s.id, name: s.name || s.id, description: s.description, missing: false }));
  for (const id of cleanSkills(chosen)) {
    if (!out.some((s) => s.id === id)) out.push({ id, name: id, description: MISSING_SKILL, missing: true });
  }
  const collator = new Intl.Collator('zh');
  return out.sort((a, b) => collator.compare(a.id, b.id));
}
